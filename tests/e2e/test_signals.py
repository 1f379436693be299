"""Signals once the handlers are installed: SIGTERM and SIGQUIT ask for a stop but do not
end the process; SIGCHLD is ignored. The run is held at a known point by making the
agent's JSON configuration a FIFO that the scenario fills only after the signal."""

import json
import unittest

from vexlor_e2e import AGENT_CONFIG_FILE, CA_FILE, WORKING_DIR, ScenarioTestCase


class Signals(ScenarioTestCase):

    def test_stop_signals_do_not_end_the_run(self):
        for signal_name in ("SIGTERM", "SIGQUIT", "SIGCHLD"):
            with self.subTest(signal_name):
                scenario = self.standard_scenario()
                scenario.agent.log_config(level="trace").remove(AGENT_CONFIG_FILE).fifo(AGENT_CONFIG_FILE)
                document = json.dumps({"certs": [{"os": "OSX", "cafile": CA_FILE}]})
                (scenario.step("wait_fifo_open")
                 .step("signal", signal=signal_name)
                 .step("sleep", seconds=0.3)
                 .step("check_alive")
                 .step("write_fifo", path=AGENT_CONFIG_FILE, data=document))
                result = scenario.run()
                self.assertTrue(result.events[0]["ok"], "the run never opened the FIFO")
                self.assertTrue(result.events[3]["alive"], "the signal ended the process")
                self.assertRan(result, exit_code=0)
                self.assertEqual(result.syslog, [])
                self.assertIn("Trace Updated caCertPAth " + CA_FILE, result.log_lines(),
                              "the run went on after the signal")
                self.assertIn("Config.db", result.listing(WORKING_DIR))


if __name__ == "__main__":
    unittest.main()
