"""The overall verdict from provisioning, the agent's service, the backend probe and the
scan modules, as the reports show it. A loopback HTTPS backend on the host answers the
probe; the agent's executable runs inside the scenario's own process namespace."""

import unittest

from vexlor_e2e import WORKING_DIR, BackendScenarioTestCase, settings
from vexlor_e2e.sample_agent import AGENT_ID, manifest

NIL_UUID = "00000000-0000-0000-0000-000000000000"
TWO_DAYS = 172800
INTERVAL = 14400
REGISTRATION_HINT = ("Run registartion command similar to : sudo /Applications/VexlorCloudAgent.app/Contents/"
                     "MacOS/vexlor-cloud-agent.sh ActivationId=XXXXXXXX CustomerId=XXXXXX LogLevel=5")
NO_ROW_TEXT = "Vexlor agent is not provisioned, DB does not have value"


class Verdict(BackendScenarioTestCase):

    def run_agent(self, agent_id=AGENT_ID, manifests=None, running=True, backend_url=None):
        scenario = self.standard_scenario()
        scenario.agent.config_db(settings=settings(backend_url or self.backend.url, agent_id=agent_id),
                                 manifests=manifests)
        if running:
            scenario.start_agent()
        result = scenario.run()
        self.assertRan(result)
        reports = result.reports()
        detail = result.detail_reports()
        concise = [text for name, text in reports.items() if name.endswith(".txt")]
        self.assertEqual((len(detail), len(concise)), (1, 1), result.describe())
        return result, detail[0], concise[0]

    def assertVerdict(self, detail, concise, text):
        self.assertEqual(detail["OverallHealth"], text)
        self.assertIn("Overall Health :" + text + "\n", concise)

    def errors(self, detail, code):
        return [(e["Severity"], e["ErrorDescription"], e["DiagnosticChecks"]) for e in detail["ErrorMessages"]
                if e["ErrorCode"] == code]

    def module(self, detail, name):
        return next(m for m in detail["Modules"] if m["Name"] == name)

    def test_provisioned_running_agent_with_good_modules_is_good(self):
        result, detail, concise = self.run_agent()
        self.assertVerdict(detail, concise, "Health GOOD")
        self.assertTrue(detail["Provisioned"])
        self.assertEqual(detail["VexlorServices"]["State"], "Running")
        self.assertEqual(self.errors(detail, 2), [])
        self.assertTrue(detail["AgentBackendConnectivity"][0]["Connectionsucceeded"], detail)
        # The second clean-up of a full-rule run removed the working copy of the database.
        self.assertNotIn("Config.db", result.listing(WORKING_DIR))

    def test_agent_not_provisioned(self):
        cases = [
            ("no agent id row", None, "NA", [("HIGH", NO_ROW_TEXT, NO_ROW_TEXT)]),
            ("nil UUID", NIL_UUID, NIL_UUID, [("HIGH", "Vexlor agent is not provisioned", REGISTRATION_HINT)]),
            ("empty agent id", "", "", [("HIGH", "Vexlor agent is not provisioned", REGISTRATION_HINT)]),
        ]
        for what, agent_id, shown_id, errors in cases:
            with self.subTest(what):
                result, detail, concise = self.run_agent(agent_id=agent_id)
                self.assertVerdict(detail, concise, "Agent not provisioned")
                self.assertFalse(detail["Provisioned"])
                self.assertEqual(detail["AgentID"], shown_id)
                self.assertEqual(self.errors(detail, 7), errors)
                self.assertIn("Config.db", result.listing(WORKING_DIR), "no second clean-up")

    def test_provisioned_agent_not_running_is_bad(self):
        result, detail, concise = self.run_agent(running=False)
        self.assertVerdict(detail, concise, "Health BAD")
        self.assertEqual(detail["VexlorServices"]["State"], "Not Running")
        self.assertIn("State : Not Running\n", concise)
        self.assertEqual(
            self.errors(detail, 2),
            [("MEDIUM", "Executing command: pgrep -f /Applications/VexlorCloudAgent.app/Contents/MacOS/"
                        "vexlor-cloud-agent", "")])
        self.assertIn("Config.db", result.listing(WORKING_DIR), "no second clean-up")

    def test_unreachable_backend_is_bad(self):
        _, detail, concise = self.run_agent(backend_url="https://127.0.0.1:1")
        self.assertVerdict(detail, concise, "Health BAD")
        self.assertEqual(detail["VexlorServices"]["State"], "Running")

    def test_module_verdicts_decide_a_healthy_agent(self):
        overdue = INTERVAL + TWO_DAYS + 600
        cases = [
            ("all good", [manifest("VM"), manifest("PC"), manifest("SCA")], "Health GOOD",
             {"VM": "Health GOOD", "PC": "Health GOOD", "SCA": "Health GOOD"}),
            ("one of three bad", [manifest("VM"), manifest("PC", scanned_ago=overdue), manifest("SCA")],
             "Health POOR", {"VM": "Health GOOD", "PC": "Health BAD", "SCA": "Health GOOD"}),
            ("all bad", [manifest("VM", state=11), manifest("PC", state=1, uploaded_ago=overdue)], "Health BAD",
             {"VM": "Health BAD", "PC": "Health BAD"}),
            ("none enabled", [], "Health GOOD", {}),
            ("only a module that is not judged", [manifest(4, state=11)], "Health GOOD", {}),
        ]
        for what, manifests, verdict, modules in cases:
            with self.subTest(what):
                _, detail, concise = self.run_agent(manifests=manifests)
                self.assertVerdict(detail, concise, verdict)
                for name, health in modules.items():
                    self.assertTrue(self.module(detail, name)["Enabled"], name)
                    self.assertEqual(self.module(detail, name)["ModuleHealthStatus"], name + " " + health)
                enabled = sorted(m["Name"] for m in detail["Modules"] if m["Enabled"])
                self.assertEqual(enabled, sorted(modules))
                expected_empty_table = [("LOW", "No entry present in MAnifests table ",
                                         "No Scan based module enabled/Manifests table not read")]
                self.assertEqual(self.errors(detail, 16), expected_empty_table if not manifests else [])

    def test_unparsable_scan_time_condemns_its_module_and_the_report_is_written(self):
        broken = manifest("PC")
        broken["LastEventScan"] = "last tuesday"
        _, detail, concise = self.run_agent(manifests=[manifest("VM"), broken])
        self.assertVerdict(detail, concise, "Health POOR")
        self.assertEqual(self.module(detail, "PC")["ModuleHealthStatus"], "PC Health BAD")
        self.assertEqual(self.module(detail, "VM")["ModuleHealthStatus"], "VM Health GOOD")
        self.assertEqual(self.errors(detail, 16),
                         [("MEDIUM", "Unable to parse manifest time for module PC: last tuesday",
                           "ModuleChecks:time parse failed")])


if __name__ == "__main__":
    unittest.main()
