"""The background-service check: a process that pgrep -f finds by the agent's path counts
only when it executes the agent's executable, so the agent's own script (whose command line
holds the path) does not make a stopped agent look running."""

import unittest

from vexlor_e2e import ScenarioTestCase
from vexlor_e2e.loopback import Backend
from vexlor_e2e.commands import PGREP_BY_PATH_COMMAND
from vexlor_e2e.paths import AGENT_EXECUTABLE, INSTALL_PATH
from vexlor_e2e.sample_agent import default_settings
from test_platform_checks import with_stub_utilities

SCRIPT = INSTALL_PATH + "/Contents/MacOS/vexlor-cloud-agent.sh"
PGREP_RECORD = "Executing command: " + PGREP_BY_PATH_COMMAND


class ServiceCheck(ScenarioTestCase):

    def test_service_state_follows_the_agents_executable(self):
        # (name, agent started, script started, service state, executable state, verdict)
        cases = [
            ("script only", False, True, "Not Running", "Stopped", "Health BAD"),
            ("agent and script", True, True, "Running", "Running", "Health GOOD"),
            ("nothing", False, False, "Not Running", "Stopped", "Health BAD"),
        ]
        for name, agent_runs, script_runs, state, executable_state, verdict in cases:
            with self.subTest(name), Backend() as backend:
                scenario = with_stub_utilities(self.standard_scenario())
                scenario.agent.config_db(settings=default_settings(backend.url))
                scenario.agent.write(SCRIPT, "#!/bin/sh\nsleep 3600\n", mode=0o755)
                if agent_runs:
                    scenario.start_agent()
                if script_runs:
                    scenario.start_process("/bin/sh", SCRIPT, "ActivationId=x")
                result = scenario.run()
                self.assertRan(result)
                detail = self.detail_report(result)
                self.assertEqual(detail["VexlorServices"]["State"], state)
                self.assertEqual({e["Name"]: e["State"] for e in detail["Vexlor Processes"]["Present Status"]},
                                 {AGENT_EXECUTABLE: executable_state})
                self.assertEqual(detail["OverallHealth"], verdict)
                records = [e["ErrorDescription"] for e in detail["ErrorMessages"] if e["ErrorCode"] == 2]
                self.assertEqual(PGREP_RECORD in records, state != "Running", records)


if __name__ == "__main__":
    unittest.main()
