"""Start of a run: the agent's .conf file, the log configuration, the working directory
and the agent's JSON configuration."""

import unittest

from vexlor_e2e import (AGENT_CONFIG_FILE, AGENT_DB, CONF_FILE, LOG_CONFIG_FILE, LOG_DIR, WORKING_DIR,
                        ScenarioTestCase)
from vexlor_e2e.paths import TOOL_LOG_FILE
from vexlor_e2e.sample_agent import AGENT_ID

CONF_LINE = "Agent Configuration Details: [User, Group, UseSudo, SudoCommand] root, wheel, 0, sudo"
DEFAULT_DIR_LINE = "Using log location/working directory :" + LOG_DIR


class LogConfiguration(ScenarioTestCase):

    def test_missing_log_configuration_ends_the_run_with_one_line(self):
        scenario = self.standard_scenario()
        scenario.agent.remove(LOG_CONFIG_FILE)
        result = scenario.run()
        self.assertRan(result, exit_code=0)
        self.assertEqual(result.stdout_lines, [CONF_LINE, DEFAULT_DIR_LINE])
        self.assertEqual(result.stderr_lines[0], "Error: Log config file : " + LOG_CONFIG_FILE + " doesn't exit")
        self.assertEqual(len(result.stderr_lines), 2, "and the next step (test_next_steps)")
        self.assertEqual(result.syslog, [])
        self.assertNotIn("localhealthcheck", result.listing(LOG_DIR), "no working directory, no report")

    def test_invalid_log_configuration_is_reported_on_stderr_and_in_the_system_log(self):
        cases = [
            ("garbage", "this is not a log configuration\n\x01\x02\n"),
            ("empty", ""),
            ("unknown channel class",
             "logging.loggers.root.channel = c\nlogging.channels.c.class = NoSuchChannel\n"),
            ("log file in a missing directory",
             "logging.loggers.root.channel = c\nlogging.channels.c.class = FileChannel\n"
             "logging.channels.c.path = /Library/No/Such/Dir/tool.log\n"),
        ]
        for what, text in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                scenario.agent.log_config(text)
                result = scenario.run()
                self.assertRan(result, exit_code=0)
                self.assertEqual(len(result.stderr_lines), 3, result.stderr)
                self.assertEqual(result.stderr_lines[0], "Error: The log config is invalid", result.stderr)
                self.assertTrue(result.stderr_lines[2].startswith("Next step: "), result.stderr)
                self.assertEqual(result.syslog_messages, ["Error: Logger initialization failed"])
                self.assertEqual(result.syslog[0]["priority"], 2, "LOG_CRIT")
                self.assertEqual(result.syslog[0]["ident"].split("[")[0], "vexlor-healthcheck")
                self.assertNotIn("localhealthcheck", result.listing(LOG_DIR))

    def test_shipped_sample_writes_the_tool_log_in_the_agent_log_directory(self):
        scenario = self.standard_scenario()
        scenario.agent.remove(AGENT_DB)
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual(result.log_lines(),
                         ["Error Config.db is not accessible " + WORKING_DIR + "/Config.db"],
                         "the run ends there, nothing else is logged")
        self.assertEqual(result.tree(LOG_DIR)["vexlor-health-check.log"]["mode"], 0o600, "created owner-only")

    def test_log_file_that_is_not_the_tool_s_own_is_never_written_through(self):
        victims = "/Library/Victims"
        victim = victims + "/notes"
        cases = [
            ("symbolic link", lambda agent: agent.symlink(TOOL_LOG_FILE, victim), "is a symbolic link"),
            ("dangling symbolic link", lambda agent: agent.symlink(TOOL_LOG_FILE, victims + "/new"),
             "is a symbolic link"),
            ("hard link", lambda agent: agent.hardlink(TOOL_LOG_FILE, victim), "has 2 links"),
            ("another account's file", lambda agent: agent.write(TOOL_LOG_FILE, "theirs\n").chown(TOOL_LOG_FILE, 4242),
             "is owned by user 4242"),
            ("in a folder another account owns", lambda agent: agent.chown(LOG_DIR, 4242),
             "is in a directory others control (%s owned by user 4242)" % LOG_DIR),
        ]
        for what, plant, why in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                scenario.agent.write(victim, "the victim's\n")
                plant(scenario.agent)
                scenario.collect_tree(victims).collect_file(victim)
                result = scenario.run()
                self.assertRan(result, exit_code=0)
                self.assertEqual(result.stderr_lines[:2],
                                 ["Error: The log config is invalid", "log file %s %s" % (TOOL_LOG_FILE, why)])
                self.assertTrue(result.stderr_lines[2].startswith("Next step: "), result.stderr)
                self.assertEqual(result.syslog_messages, ["Error: Logger initialization failed"])
                self.assertEqual(result.file(victim), "the victim's\n")
                self.assertEqual(sorted(result.tree(victims)), ["notes"], "nothing created through a link")
                self.assertNotIn("localhealthcheck", result.listing(LOG_DIR))


class AgentConf(ScenarioTestCase):

    def test_log_file_dir_moves_the_working_directory(self):
        scenario = self.standard_scenario()
        scenario.agent.conf(LogFileDir="/Library/AltLogs").mkdir("/Library/AltLogs")
        scenario.working_dir("/Library/AltLogs/localhealthcheck")
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual(result.stdout_lines[:2],
                         [CONF_LINE, "Using log location/working directory :/Library/AltLogs"])
        self.assertIn("Config.db", result.listing("/Library/AltLogs/localhealthcheck"))
        self.assertNotIn("localhealthcheck", result.listing(LOG_DIR))

    def test_empty_log_file_dir_keeps_the_default(self):
        scenario = self.standard_scenario()
        scenario.agent.conf(LogFileDir="")
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual(result.stdout_lines[:2], [CONF_LINE, DEFAULT_DIR_LINE])
        self.assertIn("Config.db", result.listing(WORKING_DIR))

    def test_missing_conf_file_is_one_line_and_the_run_goes_on(self):
        scenario = self.standard_scenario()
        scenario.agent.remove(CONF_FILE)
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual(result.stdout_lines[0], "Agent Conf file does not exists :" + CONF_FILE)
        self.assertNotIn("Using log location", result.stdout)
        self.assertEqual(result.syslog, [])
        self.assertIn("Config.db", result.listing(WORKING_DIR))

    def test_unreadable_conf_file_goes_to_the_system_log_and_the_run_goes_on(self):
        cases = [
            ("a directory", lambda agent: agent.remove(CONF_FILE).mkdir(CONF_FILE)),
            ("too large", lambda agent: agent.write(CONF_FILE, "LogFileDir=/x\n" + "#" * (5 * 1024 * 1024))),
            ("self reference", lambda agent: agent.conf("LogFileDir=${LogFileDir}\n")),
        ]
        for what, spoil in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                spoil(scenario.agent)
                result = scenario.run()
                self.assertRan(result)
                self.assertNotIn("Using log location", result.stdout)
                self.assertEqual(result.syslog_messages,
                                 ["Unkown exception from Tool execution when reading confFile"])
                self.assertIn("Config.db", result.listing(WORKING_DIR), "default paths kept")

    def test_binary_conf_file_is_read_without_harm(self):
        scenario = self.standard_scenario()
        scenario.agent.write(CONF_FILE, bytes(range(256)) * 64)
        result = scenario.run()
        self.assertRan(result)
        self.assertIn(DEFAULT_DIR_LINE, result.stdout_lines)
        self.assertEqual(result.syslog, [])


class WorkingDirectory(ScenarioTestCase):

    def test_stale_working_copy_is_replaced_by_a_fresh_copy(self):
        scenario = self.standard_scenario()
        scenario.agent.write(WORKING_DIR + "/Config.db", "stale copy of an earlier run")
        scenario.collect_file(WORKING_DIR + "/Config.db")
        result = scenario.run()
        self.assertRan(result)
        # A snapshot of the agent's database: its pages, not its bytes (the header's change
        # counters differ).
        self.assertTrue(result.file(WORKING_DIR + "/Config.db").startswith("SQLite format 3\x00"))
        detail = result.detail_reports()
        self.assertEqual([(d["AgentID"], d["Provisioned"]) for d in detail], [(AGENT_ID, True)])

    def test_problems_end_the_run_with_status_0_and_a_log_line(self):
        cases = [
            ("a file in its place", lambda agent: agent.write(WORKING_DIR, "x"),
             "Error Not a directory: " + WORKING_DIR),
            ("a link in its place", lambda agent: agent.mkdir("/Library/Else").symlink(WORKING_DIR, "/Library/Else"),
             "Error Not a directory: " + WORKING_DIR),
            ("agent database missing", lambda agent: agent.remove(AGENT_DB),
             "Error Config.db is not accessible " + WORKING_DIR + "/Config.db"),
        ]
        for what, spoil, line in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                spoil(scenario.agent)
                result = scenario.run()
                self.assertRan(result)
                self.assertEqual(result.log_lines(), [line], "the run ends there")
                self.assertEqual(result.syslog, [])

    def test_missing_log_directory_is_an_exception_of_the_run(self):
        scenario = self.standard_scenario()
        scenario.agent.remove(LOG_DIR).mkdir("/Library/ToolLogs").log_config(
            "logging.loggers.root.channel = c\nlogging.channels.c.class = FileChannel\n"
            "logging.channels.c.path = /Library/ToolLogs/tool.log\n")
        result = scenario.run()
        self.assertRan(result, exit_code=1)
        self.assertEqual(result.syslog_messages, ["Unkown exception from Tool execution"])
        self.assertEqual(result.syslog[0]["priority"], 2)


class AgentJsonConfiguration(ScenarioTestCase):

    def test_unusable_configuration_is_logged_and_the_run_goes_on(self):
        cases = [
            ("not JSON", "certs: OSX"),
            ("binary", bytes(range(256))),
            ("no certs", '{"cert": []}'),
            ("deeply nested", "[" * 100000 + "]" * 100000),
        ]
        for what, raw in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                scenario.agent.vagent_config(raw=raw)
                result = scenario.run()
                self.assertRan(result)
                self.assertIn("Error Unable to get CA path: Json parse error: invalid element 'certs'",
                              result.log_lines())

    def test_missing_configuration_is_logged(self):
        scenario = self.standard_scenario()
        scenario.agent.remove(AGENT_CONFIG_FILE)
        result = scenario.run()
        self.assertRan(result)
        self.assertIn("Error Failed to open config file:" + AGENT_CONFIG_FILE, result.log_lines())

    def test_ca_path_is_traced(self):
        scenario = self.standard_scenario()
        scenario.agent.log_config(level="trace").vagent_config(
            {"certs": [{"os": "osx", "cafile": " /Library/ca-first.pem\n"}, {"os": "OSX", "cafile": "/x"}]})
        result = scenario.run()
        self.assertRan(result)
        lines = result.log_lines()
        self.assertIn("Trace Platform Detected: OSX", lines)
        self.assertIn("Trace Updated caCertPAth /Library/ca-first.pem", lines)
        self.assertLess(lines.index("Trace Platform Detected: OSX"),
                        lines.index("Trace Updated caCertPAth /Library/ca-first.pem"))


if __name__ == "__main__":
    unittest.main()
