"""Links on the way to the working directory and the log file are followed only when root
(or the running user) owns them; the log file's folder is nobody else's to write, sticky or
not; a copy of the agent's database that cannot be made, or whose file was replaced while it
was copied, is never taken for a snapshot."""

import sqlite3
import unittest

from vexlor_e2e import AGENT_DB, DATA_DIR, LOG_CONFIG_FILE, WORKING_DIR, ScenarioTestCase
from vexlor_e2e.paths import TOOL_LOG_FILE
from vexlor_e2e.watchers import RENAME_ON_OPEN, SYSTEM_PYTHON

NO_REPORT = "Error: No health check report written: "
INVALID_LOG_CONFIG = "Error: The log config is invalid"
SHARED = "/Library/Shared"        # root's, world-writable and sticky, as /var/tmp or /tmp
TARGET = "/Library/Target"        # root's: where a link points
LINK = SHARED + "/agentlogs"

def shared_folders(agent):
    agent.mkdir(SHARED).chmod(SHARED, 0o1777).mkdir(TARGET).chmod(TARGET, 0o755)


def tool_log_in(agent, log_file, secondary=None):
    """The shipped log configuration with its file moved (and a simple channel's second file)."""
    with open(agent.host_path(LOG_CONFIG_FILE)) as conf:
        text = conf.read().replace(TOOL_LOG_FILE, log_file)
    if secondary is not None:
        text = text.replace("= FileChannel", "= SimpleFileChannel")
        text = "\n".join(line for line in text.splitlines()
                         if not any(key in line for key in (".rotation", ".archive", ".purgeCount")))
        text += "\nlogging.channels.healthCheckFile.secondaryPath = %s\n" % secondary
    agent.log_config(text)


class PlantedLinks(ScenarioTestCase):

    def test_a_link_in_a_sticky_folder_leads_the_working_directory_only_when_root_owns_it(self):
        cases = [
            ("another account's link", 4242,
             "Working directory not trusted (%s is a link owned by user 4242): %s/localhealthcheck" % (LINK, LINK)),
            ("root's own link", 0, None),
        ]
        for what, owner, refusal in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                agent = scenario.agent
                shared_folders(agent)
                agent.symlink(LINK, TARGET).chown(LINK, owner).conf(LogFileDir=LINK)
                scenario.working_dir(TARGET + "/localhealthcheck").collect_tree(TARGET)
                result = scenario.run()
                self.assertRan(result, exit_code=0)
                if refusal:
                    self.assertEqual(result.stderr_lines[:1], [NO_REPORT + refusal])
                    self.assertTrue(result.stderr_lines[1].startswith("Next step: "), result.stderr)
                    self.assertEqual(result.log_lines(), ["Error " + refusal])
                    self.assertEqual(result.listing(TARGET), [], "nothing made where the link points")
                else:
                    self.assertNotIn("not trusted", result.stderr)
                    self.assertEqual(len(result.reports(TARGET + "/localhealthcheck")), 2, result.describe())

    def test_the_log_file_is_written_only_where_nobody_else_can_replace_it(self):
        cases = [
            ("behind another account's link in a sticky folder", LINK + "/tool.log", None,
             "log file %s/tool.log is in a directory others control (%s is a link owned by user 4242)"
             % (LINK, LINK)),
            ("in a sticky folder others may write", SHARED + "/tool.log", None,
             "log file %s/tool.log is in a directory others control (%s writable by group or others)"
             % (SHARED, SHARED)),
            ("second file of a simple channel in a sticky folder", "/Library/ToolLogs/tool.log", SHARED + "/tool.log.1",
             "log file %s/tool.log.1 is in a directory others control (%s writable by group or others)"
             % (SHARED, SHARED)),
        ]
        for what, log_file, secondary, why in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                agent = scenario.agent
                shared_folders(agent)
                agent.symlink(LINK, TARGET).chown(LINK, 4242).mkdir("/Library/ToolLogs")
                tool_log_in(agent, log_file, secondary)
                scenario.collect_tree(SHARED).collect_tree(TARGET)
                result = scenario.run()
                self.assertRan(result, exit_code=0)
                self.assertTrue(result.stderr_lines and result.stderr_lines[0].startswith(INVALID_LOG_CONFIG),
                                result.describe())
                self.assertIn(why, result.stderr)
                self.assertEqual(result.syslog_messages, ["Error: Logger initialization failed"])
                self.assertEqual(sorted(result.tree(SHARED)), ["agentlogs"], "no log file made there")
                self.assertEqual(result.listing(TARGET), [], "nor where the link points")
                self.assertEqual(result.reports(), {})


class Copies(ScenarioTestCase):

    def test_raw_copy_of_a_file_that_is_no_database_on_a_full_disk_is_a_failed_copy(self):
        scenario = self.standard_scenario()
        # Written byte for byte (no holes): four times what the working directory holds.
        scenario.agent.write(AGENT_DB, "not a database\n" + "x" * (256 * 1024))
        scenario.mount_tmpfs(WORKING_DIR, 64 * 1024, mode=0o700)
        result = scenario.run()
        self.assertRan(result, exit_code=1)
        copy = WORKING_DIR + "/Config.db"
        self.assertEqual(result.stderr_lines[:1], [
            "Error: Health check run abandoned: Failed to copy config.db file %s: cannot copy %s to %s: "
            "No space left on device" % (copy, AGENT_DB, copy)])
        self.assertEqual(result.stderr_lines[1],
                         "Next step: free at least 2 MiB in '%s' (the copy of '%s' and the reports; `df -h '%s'` "
                         "shows what is free), then run again" % (WORKING_DIR, AGENT_DB, WORKING_DIR))
        self.assertEqual(result.syslog_messages, ["Unkown exception from Tool execution"])
        self.assertEqual(result.listing(), [], "no report, and no copy left behind")

    def test_database_replaced_by_rename_while_it_is_copied_is_no_snapshot(self):
        scenario = self.standard_scenario()
        agent = scenario.agent
        # A WAL-mode database nobody has open is copied as a file; a large one takes a while.
        db = sqlite3.connect(agent.host_path(AGENT_DB))
        try:
            db.execute("PRAGMA journal_mode=WAL")
            db.execute("CREATE TABLE Bulk (data BLOB)")
            db.executemany("INSERT INTO Bulk VALUES (?)", [(b"\x5a" * (1 << 20),)] * 256)
            db.commit()
        finally:
            db.close()
        replacement = DATA_DIR + "/Config.db.new"
        agent.config_db(path=replacement)
        watcher = "/Library/Watcher"
        agent.write(watcher + "/rename.py", RENAME_ON_OPEN)
        scenario.start_process(SYSTEM_PYTHON, watcher + "/rename.py", DATA_DIR, AGENT_DB, replacement,
                               watcher + "/ready", watcher + "/done")
        scenario.wait_before_run(watcher + "/ready")
        scenario.step("wait_path", path=watcher + "/done")
        scenario.collect_tree(DATA_DIR)
        result = scenario.run()
        self.assertRan(result, exit_code=0)
        self.assertEqual(sorted(result.tree(DATA_DIR)), ["Config.db"], "the rename was made")
        self.assertEqual(result.stderr_lines,
                         [NO_REPORT + "Failed to copy config.db file " + WORKING_DIR + "/Config.db",
                          "Next step: the agent's database '%s' kept changing for the whole 5 seconds the tool waits "
                          "for it: run the health check again in a minute" % AGENT_DB])
        self.assertEqual(result.log_lines(), [
            "Error No consistent state of %s: %s was replaced while it was copied" % (AGENT_DB, AGENT_DB),
            "Error Failed to copy config.db file " + WORKING_DIR + "/Config.db"])
        self.assertEqual(result.reports(), {})


if __name__ == "__main__":
    unittest.main()
