"""Time limits of the external commands (the version pipeline, pgrep, file): each runs at
most 30 s, and once a stop is requested (SIGTERM) at most 2 s more, so a stopped run still
writes its reports within a few seconds. The slow commands are stubs that sleep."""

import unittest

from vexlor_e2e import ScenarioTestCase
from vexlor_e2e.commands import PGREP_BY_NAME_COMMAND, PGREP_BY_PATH_COMMAND, VERSION_COMMAND

STARTED = "/Library/slow-command-started"
VERSION_RECORD = "Unable to fetch agent version Executing command: " + VERSION_COMMAND
PGREP_F_RECORD = "Executing command: " + PGREP_BY_PATH_COMMAND
PGREP_X_RECORD = "Getting CPU Usage Executing command: " + PGREP_BY_NAME_COMMAND
CUT_BY_STOP = "command ended 2000 ms after the stop request"
NO_PROCESS_STATUS = "Failed to check running macos process status\n"


def slow(scenario, name):
    """name first on the tool's PATH: marks that it started, then sleeps far beyond every limit."""
    scenario.agent.stub_script(name, ": > %s\nsleep 120\n" % STARTED)
    return scenario


def detail_report(test, result):
    reports = result.reports()
    test.assertEqual(sorted(name.rsplit(".", 1)[1] for name in reports), ["json", "txt"], result.describe())
    return test.detail_report(result)


def command_records(detail):
    return [(e["ErrorDescription"], e["DiagnosticChecks"]) for e in detail["ErrorMessages"] if e["ErrorCode"] in (2, 4)]


class CommandLimits(ScenarioTestCase):

    def test_stop_request_cuts_slow_commands_short_and_the_reports_are_written(self):
        # (slow command, error records with codes 2 and 4)
        cases = [
            ("pkgutil", [(VERSION_RECORD, CUT_BY_STOP), (PGREP_F_RECORD, "")]),
            ("pgrep", [(PGREP_F_RECORD, CUT_BY_STOP), (PGREP_X_RECORD, CUT_BY_STOP)]),
            ("file", None),
        ]
        for name, records in cases:
            with self.subTest(name):
                scenario = slow(self.standard_scenario(), name)
                scenario.step("wait_path", path=STARTED).step("signal", signal="SIGTERM")
                scenario.timeout = 100
                result = scenario.run()
                self.assertTrue(result.events[0]["ok"], "the slow command never started")
                self.assertRan(result)
                self.assertLess(result.seconds, 25, "neither the stub's sleep nor the 30 s limit may hold the run")
                detail = detail_report(self, result)
                if records is not None:
                    self.assertEqual(command_records(detail)[:len(records)], records)
                else:
                    self.assertIn(NO_PROCESS_STATUS, result.stderr, "the file test failed, so no executable")

    def test_command_that_runs_over_the_time_limit_fails_with_its_record(self):
        scenario = slow(self.standard_scenario(), "pkgutil")
        scenario.timeout = 100
        result = scenario.run()
        self.assertRan(result)
        self.assertGreater(result.seconds, 29)
        self.assertLess(result.seconds, 60)
        detail = detail_report(self, result)
        self.assertEqual(detail["AgentVersion"], "NA")
        self.assertIn((VERSION_RECORD, "command timed out after 30000 ms"), command_records(detail))


if __name__ == "__main__":
    unittest.main()
