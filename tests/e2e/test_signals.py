"""Signals once the handlers are installed: SIGTERM and SIGQUIT ask for a stop but do not
end the process; SIGCHLD is ignored. The signal comes at a known point: while a `pkgutil`
that takes a second runs (the run reads no FIFO, so it cannot be held on one)."""

import unittest

from vexlor_e2e import WORKING_DIR, ScenarioTestCase

STARTED = "/Library/pkgutil-started"


class Signals(ScenarioTestCase):

    def test_stop_signals_do_not_end_the_run(self):
        for signal_name in ("SIGTERM", "SIGQUIT", "SIGCHLD"):
            with self.subTest(signal_name):
                scenario = self.standard_scenario()
                scenario.agent.log_config(level="trace").stub_script(
                    "pkgutil", "touch %s\nsleep 1\nprintf 'version: 6.4.0.21\\n'\n" % STARTED)
                (scenario.step("wait_path", path=STARTED)
                 .step("signal", signal=signal_name)
                 .step("sleep", seconds=0.3)
                 .step("check_alive"))
                result = scenario.run()
                self.assertTrue(result.events[0]["ok"], "the run never started pkgutil")
                self.assertTrue(result.events[3]["alive"], "the signal ended the process")
                self.assertRan(result, exit_code=0)
                self.assertEqual(result.syslog, [])
                reports = result.detail_reports()
                self.assertEqual([report["AgentVersion"] for report in reports], ["6.4.0.21"],
                                 "the run went on after the signal")
                self.assertIn("Config.db", result.listing(WORKING_DIR))


if __name__ == "__main__":
    unittest.main()
