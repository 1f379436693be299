"""Which route the status request takes: with no proxy for the backend it goes out directly
whatever the direct-connection setting says; the setting only decides whether the direct
route is tried once the proxies have failed. The reports show the setting as stored."""

import unittest

from vexlor_e2e import ScenarioTestCase
from vexlor_e2e.loopback import Backend
from vexlor_e2e.sample_agent import default_settings

DEAD_PROXY = "http://127.0.0.1:1"
NO_DIRECT_ROW = ("could not retrive direct connection setting ", "BackendConnectivityChecks:DB read failed")


class DirectRoute(ScenarioTestCase):

    def test_route_by_proxy_and_direct_setting(self):
        # (name, direct-connection value or None for no row, proxy in /etc/environment,
        #  request reaches the backend, error records with code 16 or 19)
        cases = [
            ("no proxy, setting missing", None, None, True, [NO_DIRECT_ROW]),
            ("no proxy, setting 0", "0", None, True, []),
            ("no proxy, setting 1", "1", None, True, []),
            ("dead proxy, setting 0", "0", DEAD_PROXY, False, None),
            ("dead proxy, setting 1", "1", DEAD_PROXY, True, []),
        ]
        for name, direct, proxy, reached, records in cases:
            with self.subTest(name), Backend() as backend:
                settings = [row for row in default_settings(backend.url) if row[:2] != (4, 123)]
                if direct is not None:
                    settings.append((4, 123, direct))
                scenario = self.standard_scenario().start_agent()
                scenario.agent.config_db(settings=settings)
                if proxy is not None:
                    scenario.agent.write("/etc/environment", "https_proxy=%s\n" % proxy)
                result = scenario.run()
                requests = backend.requests()
                self.assertRan(result)
                self.assertEqual(len(requests), 1 if reached else 0)
                detail = self.detail_report(result)
                connectivity = detail["AgentBackendConnectivity"][0]
                self.assertEqual(connectivity["Connectionsucceeded"], reached)
                self.assertEqual(connectivity["Proxyused"], proxy is not None)
                self.assertEqual(detail["ProxyDetails"]["DirectAttemptEnabled"], direct == "1")
                self.assertEqual(detail["OverallHealth"], "Health GOOD" if reached else "Health BAD")
                if records is not None:
                    self.assertEqual([(e["ErrorDescription"], e["DiagnosticChecks"]) for e in detail["ErrorMessages"]
                                      if e["ErrorCode"] in (16, 19)], records)


if __name__ == "__main__":
    unittest.main()
