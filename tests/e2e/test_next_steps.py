"""Every run that ends without its reports says, after the line that says why, what to do
next: one line "Next step: ..." on standard error, per situation (a table of cases)."""

import os
import subprocess
import sys
import textwrap
import unittest

from vexlor_e2e import AGENT_DB, CONF_FILE, LOG_CONFIG_FILE, LOG_DIR, WORKING_DIR, ScenarioTestCase
from vexlor_e2e.harness import find_tool_binary
from vexlor_e2e.paths import TOOL_LOG_FILE
from vexlor_e2e.watchers import SYSTEM_PYTHON

NO_REPORT = "Error: No health check report written: "
ABANDONED = "Error: Health check run abandoned: "
INVALID = "Error: The log config is invalid"
BINARY = find_tool_binary()
SAMPLE = os.path.join(os.path.dirname(os.path.dirname(BINARY)), "share", "vexlor-healthcheck",
                      "vagent-health-check-log.conf")
COPY = WORKING_DIR + "/Config.db"
HOLDER = "/Library/Holder"

# An agent that holds its database locked (an exclusive transaction it never ends).
HOLD_LOCK = textwrap.dedent("""\
    import sqlite3, sys, time
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    db.execute("BEGIN EXCLUSIVE")
    open(sys.argv[2], "w").close()
    time.sleep(600)
    """)

# An agent killed in the middle of a transaction whose pages spilled into the file: a hot journal.
KILLED_MID_WRITE = textwrap.dedent("""\
    import os, sqlite3, sys
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    db.execute("PRAGMA cache_size=2")
    db.execute("BEGIN")
    db.execute("CREATE TABLE Bulk (data BLOB)")
    for _ in range(400):
        db.execute("INSERT INTO Bulk VALUES (randomblob(500))")
    os._exit(0)
    """)


def q(path):
    """A path as the tool quotes it for the shell."""
    return "'%s'" % path if " " in path else path


def restore_sample():
    return "sudo cp %s %s" % (q(SAMPLE), q(LOG_CONFIG_FILE))


def root_only_directory():
    return ("Next step: nobody but root may be able to change the path to the tool's log and reports: point "
            "LogFileDir in %s and the path of the channels in %s at a directory that root owns and nobody else may "
            "write, for example one made with `sudo mkdir -m 755 /Library/Logs/VexlorHealthCheck`, then run again"
            % (q(CONF_FILE), q(LOG_CONFIG_FILE)))


def kill_mid_write(agent):
    subprocess.run([sys.executable, "-c", KILLED_MID_WRITE, agent.host_path(AGENT_DB)], check=True)
    if not os.path.exists(agent.host_path(AGENT_DB) + "-journal"):
        raise AssertionError("no hot journal was left")


def hold_lock(scenario):
    scenario.agent.write(HOLDER + "/hold.py", HOLD_LOCK)
    scenario.start_process(SYSTEM_PYTHON, HOLDER + "/hold.py", AGENT_DB, HOLDER + "/ready")
    scenario.wait_before_run(HOLDER + "/ready")


class NextSteps(ScenarioTestCase):

    def test_each_ending_without_reports_names_the_action(self):
        other_dir = "/Library/Other"
        shared = "/Library/Shared"
        cases = [
            # (situation, how the installation is spoiled, arguments, exit status, standard error)
            ("not root", lambda s: s.run_as(4242), ["runPatch"], 0, [
                INVALID, "log file %s cannot be opened: Permission denied" % TOOL_LOG_FILE,
                "Next step: run the health check as root: sudo %s runPatch" % BINARY]),
            ("agent not installed", lambda s: s.agent.remove(LOG_CONFIG_FILE).remove(CONF_FILE), [], 0, [
                "Error: Log config file : %s doesn't exit" % LOG_CONFIG_FILE,
                "Next step: the Vexlor Cloud Agent does not look installed here (neither %s nor %s exists): check its "
                "package with `pkgutil --pkg-info com.vexlor.cloud-agent`, install the agent if it is missing, then "
                "run again" % (CONF_FILE, LOG_CONFIG_FILE)]),
            ("log configuration missing", lambda s: s.agent.remove(LOG_CONFIG_FILE), [], 0, [
                "Error: Log config file : %s doesn't exit" % LOG_CONFIG_FILE,
                "Next step: restore the tool's log configuration from the sample installed with the tool: %s, then "
                "run again" % restore_sample()]),
            ("log configuration invalid", lambda s: s.agent.log_config("not a log configuration\n"), [], 0, [
                INVALID, "log configuration without logging.loggers: " + LOG_CONFIG_FILE,
                "Next step: correct %s as the line above says, or restore the sample installed with the tool: %s, "
                "then run again" % (q(LOG_CONFIG_FILE), restore_sample())]),
            ("log directory another account owns", lambda s: s.agent.chown(LOG_DIR, 4242), [], 0, [
                INVALID, "log file %s is in a directory others control (%s owned by user 4242)" % (TOOL_LOG_FILE,
                                                                                                   LOG_DIR),
                root_only_directory()]),
            ("log file that is a link", lambda s: s.agent.symlink(TOOL_LOG_FILE, "/Library/Victim"), [], 0, [
                INVALID, "log file %s is a symbolic link" % TOOL_LOG_FILE,
                "Next step: the file the line above names is not the tool's own log file: move it out of the way "
                "(keep it if it is someone's), then run again; the tool creates its log file itself"]),
            ("working directory below another account's directory",
             lambda s: s.agent.mkdir(other_dir).chown(other_dir, 4242).conf(LogFileDir=other_dir), [], 0, [
                 NO_REPORT + "Working directory not trusted (%s owned by user 4242): %s/localhealthcheck" % (
                     other_dir, other_dir),
                 root_only_directory()]),
            ("working directory another account owns",
             lambda s: s.agent.mkdir(shared).chmod(shared, 0o1777).conf(LogFileDir=shared)
             .mkdir(shared + "/localhealthcheck").chown(shared + "/localhealthcheck", 4242), [], 0, [
                 NO_REPORT + "Working directory not trusted (owned by user 4242): %s/localhealthcheck" % shared,
                 "Next step: {0} must be root's and writable by nobody else: when nothing in it is someone else's, "
                 "`sudo chown root {0} && sudo chmod 700 {0}`, then run again".format(shared + "/localhealthcheck")]),
            ("a file at the working directory's place", lambda s: s.agent.write(WORKING_DIR, "x"), [], 0, [
                NO_REPORT + "Not a directory: " + WORKING_DIR,
                "Next step: move what stands at {0} out of the way (`ls -leO {0}` shows it; it is no directory of the "
                "tool's), then run again; the tool creates its working directory itself".format(q(WORKING_DIR))]),
            ("log directory missing", lambda s: s.agent.conf(LogFileDir="/Library/NoSuch"), [], 1, [
                ABANDONED + "Cannot create directory /Library/NoSuch/localhealthcheck: No such file or directory",
                "Next step: /Library/NoSuch (the agent's log directory, or the LogFileDir of %s) is missing: correct "
                "LogFileDir, or create the directory with `sudo mkdir -m 755 /Library/NoSuch`, then run again"
                % q(CONF_FILE)]),
            ("agent database missing", lambda s: s.agent.remove(AGENT_DB), [], 0, [
                NO_REPORT + "Config.db is not accessible" + COPY,
                "Next step: the agent's database %s is missing: the agent creates it when it starts; start the agent, "
                "or check its package with `pkgutil --pkg-info com.vexlor.cloud-agent`, then run again" % q(AGENT_DB)]),
            ("agent database locked", hold_lock, [], 0, [
                NO_REPORT + "Failed to copy config.db file " + COPY,
                "Next step: the agent held its database %s locked for the whole 5 seconds the tool waits for it: run "
                "the health check again in a minute" % q(AGENT_DB)]),
            ("agent stopped mid-write (a hot journal)", lambda s: kill_mid_write(s.agent), [], 0, [
                NO_REPORT + "Failed to copy config.db file " + COPY,
                "Next step: the agent stopped in the middle of writing its database %s (an unfinished journal lies "
                "beside it): start the agent, which recovers its database when it opens it, then run the health check "
                "again" % q(AGENT_DB)]),
            ("agent database that is no database",
             lambda s: s.agent.write(AGENT_DB, "ActivationId=1\n" + "x" * 8192), [], 1, [
                 ABANDONED + 'cannot read "PRAGMA user_version" on %s: file is not a database' % COPY,
                 "Next step: the agent's database {0} is damaged or is not the agent's ({1} only holds the tool's copy "
                 "of it): send support a copy of {0} with any -journal, -wal and -shm file beside it, taken while the "
                 "agent is stopped, and the tool's log".format(q(AGENT_DB), q(WORKING_DIR))]),
        ]
        for what, spoil, args, status, stderr in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                spoil(scenario)
                result = scenario.run(*args)
                self.assertRan(result, exit_code=status)
                self.assertEqual(result.stderr_lines, stderr, result.describe())
                self.assertEqual(result.reports(), {})


if __name__ == "__main__":
    unittest.main()
