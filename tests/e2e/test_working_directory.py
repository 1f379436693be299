"""The working directory: used only when nobody else controls it, cleaned only after that
check, one run at a time, and never losing the run's own reports; every run that ends
without reports says why on standard error."""

import json
import time
import unittest

from vexlor_e2e import AGENT_DB, DATA_DIR, LOG_CONFIG_FILE, LOG_DIR, WORKING_DIR, ScenarioTestCase
from vexlor_e2e.paths import TOOL_LOG_FILE
from vexlor_e2e.watchers import SWAP_ON_OPEN, SYSTEM_PYTHON, as_user

PREFIX = "VexlorHealthCheckResult_"
NO_REPORT = "Error: No health check report written: "
BASE_TIME = int(time.time()) - 100000


def old_results(agent, directory, count, base=BASE_TIME):
    for age in range(count):
        agent.write("%s/%s%03d.json" % (directory, PREFIX, age), "{}", mtime=base - age)


class Trust(ScenarioTestCase):

    def test_directory_others_control_is_not_used_nor_cleaned(self):
        shared = "/Library/Shared"
        cases = [
            ("another user's, in a sticky shared directory", shared + "/localhealthcheck",
             lambda agent, work: agent.chown(work, 4242), "owned by user 4242"),
            ("group-writable", WORKING_DIR, lambda agent, work: agent.chmod(work, 0o775),
             "writable by group or others"),
            ("world-writable and sticky", WORKING_DIR, lambda agent, work: agent.chmod(work, 0o1777),
             "writable by group or others"),
        ]
        for what, work, spoil, problem in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                agent = scenario.agent
                agent.mkdir(shared).chmod(shared, 0o1777).conf(LogFileDir=shared if work.startswith(shared) else "")
                old_results(agent, work, 25)
                agent.write(work + "/Config.db", "someone's file")
                spoil(agent, work)
                scenario.working_dir(work)
                result = scenario.run()
                self.assertRan(result, exit_code=0)
                description = "Working directory not trusted (%s): %s" % (problem, work)
                self.assertEqual(result.stderr_lines[:1], [NO_REPORT + description])
                self.assertTrue(result.stderr_lines[1].startswith("Next step: "), result.stderr)
                self.assertEqual(result.log_lines(), ["Error " + description])
                self.assertEqual(len(result.listing(work)), 26, "nothing deleted or written there")
                self.assertNotIn("Removing", result.stdout)

    def test_log_directory_another_account_owns_is_refused_whatever_it_swaps_in_meanwhile(self):
        # The account that owns Logs swaps the working directory the moment the run opens
        # Logs or the working directory: for a directory of its own, or for a link to the
        # agent's Data folder.
        attacker = "/Library/Attacker"
        script = attacker + "/swap.py"
        for replacement in ("own", DATA_DIR):
            with self.subTest(replacement):
                scenario = self.standard_scenario()
                agent = scenario.agent
                # The tool's own log elsewhere, so that the log file's check does not end the run first.
                agent.mkdir("/Library/ToolLogs")
                with open(agent.host_path(LOG_CONFIG_FILE)) as conf:
                    agent.log_config(conf.read().replace(TOOL_LOG_FILE, "/Library/ToolLogs/tool.log"))
                agent.mkdir(WORKING_DIR).chmod(WORKING_DIR, 0o700)
                agent.write(script, SWAP_ON_OPEN).chown(attacker, 4242).chown(LOG_DIR, 4242)
                scenario.start_process(*as_user(4242, SYSTEM_PYTHON, script, LOG_DIR, WORKING_DIR, replacement,
                                                attacker + "/ready", attacker + "/done"))
                scenario.wait_before_run(attacker + "/ready")
                scenario.step("wait_path", path=attacker + "/done")
                scenario.collect_tree(attacker).collect_tree(DATA_DIR).collect_file("/Library/ToolLogs/tool.log")
                result = scenario.run()
                self.assertRan(result, exit_code=0)
                description = "Working directory not trusted (%s owned by user 4242): %s" % (LOG_DIR, WORKING_DIR)
                self.assertEqual(result.stderr_lines[:1], [NO_REPORT + description])
                self.assertEqual(len(result.stderr_lines), 2, result.stderr)
                self.assertEqual(result.log_lines("/Library/ToolLogs/tool.log"), ["Error " + description])
                self.assertIn("localhealthcheck.old", result.listing(LOG_DIR), "the swap was made")
                self.assertEqual(sorted(result.tree(attacker)), ["done", "ready", "swap.py"])
                self.assertEqual(sorted(result.tree(DATA_DIR)), ["Config.db"])
                if replacement == "own":
                    self.assertEqual(result.listing(WORKING_DIR), [], "nothing written into its directory")

    def test_link_in_place_of_the_working_directory_is_never_cleaned_through(self):
        scenario = self.standard_scenario()
        old_results(scenario.agent, DATA_DIR, 25)
        scenario.agent.symlink(WORKING_DIR, DATA_DIR)
        scenario.collect_tree(DATA_DIR).collect_file(AGENT_DB)
        result = scenario.run()
        self.assertRan(result, exit_code=0)
        self.assertEqual(result.stderr_lines[:1], [NO_REPORT + "Not a directory: " + WORKING_DIR])
        self.assertEqual(len(result.listing(DATA_DIR)), 26, "the agent's database and every entry survived")
        self.assertIsNotNone(result.file(AGENT_DB))
        self.assertEqual(result.tree(LOG_DIR)["localhealthcheck"]["type"], "link")


class OwnReports(ScenarioTestCase):

    def test_entries_dated_in_the_future_never_push_out_this_run_s_reports(self):
        scenario = self.standard_scenario()
        # The clock was set back: 21 entries are newer than anything this run writes.
        old_results(scenario.agent, WORKING_DIR, 21, base=int(time.time()) + 10 ** 6)
        scenario.start_agent()  # provisioned and running: the second clean-up runs
        result = scenario.run()
        self.assertRan(result)
        reports = result.reports()
        ours = [name for name in reports if not name.startswith(PREFIX + "0")]
        self.assertEqual(len(ours), 2, result.describe())
        json.loads(next(reports[name] for name in ours if name.endswith(".json")))
        self.assertEqual(len(result.listing()), 21)
        removed = [line for line in result.stdout_lines if line.startswith("Removing file")]
        self.assertEqual(removed, ["Removing file%s/%s%03d.json" % (WORKING_DIR, PREFIX, age) for age in (20, 19)])


class OneRunAtATime(ScenarioTestCase):

    def test_simultaneous_runs_one_writes_the_others_end_with_a_message(self):
        scenario = self.standard_scenario()
        # pkgutil keeps the run that got the directory busy while the others arrive.
        scenario.agent.stub_script("pkgutil", "sleep 3\nexit 1\n")
        scenario.simultaneous_runs(3)
        result = scenario.run()
        self.assertFalse(result.timed_out)
        runs = [{"exit_code": result.exit_code, "stderr": result.stderr, "stdout": result.stdout}] + result.others
        self.assertEqual(sorted(run["exit_code"] for run in runs), [0, 1, 1], runs)
        for run in runs:
            if run["exit_code"] == 1:
                self.assertEqual(run["stderr"], NO_REPORT + "Working directory in use by another health check run: " +
                                 WORKING_DIR + "\nNext step: another health check is running on '" + WORKING_DIR +
                                 "': run again once it has ended (`pgrep -lf vexlor-healthcheck` lists it)\n")
                self.assertNotIn("Overall Health", run["stdout"])
        names = result.listing()
        self.assertEqual(len([name for name in names if name.startswith(PREFIX)]), 2, names)
        self.assertIn("Config.db", names, "no run deleted the working copy of another")
        self.assertIn("Error Working directory in use by another health check run: " + WORKING_DIR,
                      result.log_lines())


class EndingsWithoutReports(ScenarioTestCase):

    def test_every_ending_without_reports_says_why_in_one_line_and_what_to_do_next(self):
        cases = [
            ("log directory is a file", lambda s: s.agent.write("/Library/AFile", "x").conf(LogFileDir="/Library/AFile"),
             1, "Error: Health check run abandoned: Cannot create directory /Library/AFile/localhealthcheck: "
                "Not a directory"),
            ("log directory missing", lambda s: s.agent.conf(LogFileDir="/Library/NoSuch"),
             1, "Error: Health check run abandoned: Cannot create directory /Library/NoSuch/localhealthcheck: "
                "No such file or directory"),
            ("relative log directory", lambda s: s.agent.conf(LogFileDir="relative/logs"),
             1, "Error: Health check run abandoned: Cannot create directory relative/logs/localhealthcheck: "
                "No such file or directory"),
            ("read-only working directory", lambda s: s.mount_tmpfs(WORKING_DIR, 65536, mode=0o700, read_only=True),
             1, "Error: Health check run abandoned: Failed to copy config.db file " + WORKING_DIR + "/Config.db: "
                "cannot create " + WORKING_DIR + "/Config.db: Read-only file system"),
            ("log configuration missing", lambda s: s.agent.remove(LOG_CONFIG_FILE),
             0, "Error: Log config file : " + LOG_CONFIG_FILE + " doesn't exit"),
            ("agent database missing", lambda s: s.agent.remove(AGENT_DB),
             0, NO_REPORT + "Config.db is not accessible" + WORKING_DIR + "/Config.db"),
        ]
        for what, spoil, status, line in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                spoil(scenario)
                result = scenario.run()
                self.assertRan(result, exit_code=status)
                self.assertEqual(len(result.stderr_lines), 2, result.describe())
                self.assertEqual(result.stderr_lines[0], line)
                self.assertTrue(result.stderr_lines[1].startswith("Next step: "), result.describe())
                abandoned = line.startswith("Error: Health check run abandoned: ")
                self.assertEqual(result.syslog_messages, ["Unkown exception from Tool execution"] if abandoned else [])
                self.assertEqual(result.reports(), {})
                self.assertNotIn("Overall Health", result.stdout)


if __name__ == "__main__":
    unittest.main()
