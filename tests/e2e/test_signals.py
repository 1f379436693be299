"""Signals once the handlers are installed: SIGTERM and SIGQUIT ask for a stop but do not
end the process; SIGCHLD is ignored. The signal comes at a known point: while a `pkgutil`
that takes a second runs (the run reads no FIFO, so it cannot be held on one)."""

import unittest

from vexlor_e2e import AGENT_DB, DATA_DIR, WORKING_DIR, ScenarioTestCase

STARTED = "/Library/pkgutil-started"
SLOW_WRITER = """
import sqlite3, sys, time
db = sqlite3.connect(%r, isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
db.execute("UPDATE Settings SET Value = 'committed-later' WHERE \\"Group\\" = 1 AND Item = 3")
open(sys.argv[1], "w").close()
time.sleep(2.5)
db.execute("COMMIT")
time.sleep(3600)
""" % AGENT_DB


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

    def test_a_stop_while_the_agent_holds_its_database_does_not_cut_the_copy(self):
        # The agent holds its database's lock for 2.5 s, then commits a new agent id; the stop
        # comes while the run waits for the lock (its copy's file is made before the wait).
        scenario = self.standard_scenario()
        ready = DATA_DIR + "/writer-ready"
        scenario.start_process("python3", "-c", SLOW_WRITER, ready).wait_before_run(ready)
        (scenario.step("wait_path", path=WORKING_DIR + "/Config.db")
         .step("signal", signal="SIGTERM")
         .step("check_alive"))
        result = scenario.run()
        self.assertTrue(result.events[0]["ok"], result.describe())
        self.assertTrue(result.events[2]["alive"], result.describe())
        self.assertRan(result, exit_code=0)
        self.assertEqual(self.detail_report(result)["AgentID"], "committed-later",
                         "the copy waited for the writer's commit")


if __name__ == "__main__":
    unittest.main()
