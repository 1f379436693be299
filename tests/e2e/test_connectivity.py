"""The backend probe of a whole run against a loopback HTTPS backend (tests/servers/test-backend.py)
whose certificate only the sample agent's CA vouches for: what the backend sees, the attempts,
the identifiers the request speaks for, proxies from the environment files, a stop signal
while the backend hangs, and what the detail report says of it."""

import unittest

from vexlor_e2e import CA_FILE, ScenarioTestCase, settings
from vexlor_e2e.loopback import Backend, ConnectProxy, header
from vexlor_e2e.sample_agent import ACTIVATION_ID, AGENT_ID, CUSTOMER_ID

NIL_UUID = "00000000-0000-0000-0000-000000000000"
UPLOADED = "Information  CORE status payload uploaded successfully."
SIGNING_IDS = (AGENT_ID, ACTIVATION_ID, CUSTOMER_ID)


def connectivity(detail):
    return detail["AgentBackendConnectivity"][0]


def backend_errors(detail):
    """(description, diagnostic) of the records with code 19, in order."""
    return [(e["ErrorDescription"], e["DiagnosticChecks"]) for e in detail["ErrorMessages"] if e["ErrorCode"] == 19]


class BackendProbe(ScenarioTestCase):

    def scenario_for(self, backend, direct="1", agent_id=AGENT_ID, ahs_hmac=None):
        """A healthy installation whose backend is `backend`; ahs_hmac sets flow 5 of the flow table."""
        scenario = self.standard_scenario()
        scenario.agent.log_config(level="trace").config_db(settings=settings(backend.url, direct, agent_id))
        if ahs_hmac is not None:
            scenario.agent.vagent_config({"certs": [{"os": "OSX", "cafile": CA_FILE}],
                                          "flows": [{"id": 5, "name": "AHS", "hmac": ahs_hmac}]})
        return scenario

    def test_success_sends_the_agents_own_signed_status_request(self):
        with Backend(hmac_ids=SIGNING_IDS) as backend:
            result = self.scenario_for(backend).run()
            requests = backend.requests()
        self.assertRan(result, exit_code=0)
        self.assertEqual(len(requests), 1)
        seen = requests[0]
        self.assertEqual((seen["method"], seen["path"]), ("POST", "/status"))
        self.assertEqual(seen["signature"], "valid")
        fixed = sorted((name, value) for name, value in seen["headers"]
                       if name not in ("Host", "Accept", "X-Correlation-Id", "V-TIMESTAMP", "V-SIGNATURE"))
        self.assertEqual(fixed, sorted([
            ("Content-Type", "application/json"), ("Accept-Encoding", "lzma"), ("V-PROTOVER", "1.0"),
            ("V-PROTOCLNTPLATFORM", "MACOSX"), ("V-PROTOTYPE", "CORE"), ("V-CUSTID", CUSTOMER_ID),
            ("V-CLNTID", AGENT_ID), ("Content-Encoding", "lzma"), ("V-PAYLOADHASH", "cbf29ce484222325"),
            ("V-PROTOCLNTARCH", "x64"), ("Content-Length", "0"), ("V-SIGNATURE-ALG", "HMAC-SHA256-V1"),
        ]))
        self.assertRegex(header(seen, "X-Correlation-Id"), r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-")
        self.assertEqual(header(seen, "Host"), "127.0.0.1:%d" % backend.port)
        log = result.log_lines()
        self.assertIn(UPLOADED, log)
        self.assertIn("Information attempting connection with HMAC flow for AHS:TRUE", log)
        self.assertFalse([line for line in log if line.startswith("Error")], log)
        detail = self.detail_report(result)
        self.assertEqual(connectivity(detail), {
            "Url": backend.url + "/status", "Serverport": "443", "Secureprotocol": "1", "Proxyused": False,
            "Connectionsucceeded": True, "Httperrorcode": 200, "Vexlorerrorcode": 0,
            "ResponseString": "upload successful"})
        self.assertEqual(backend_errors(detail), [])

    def test_failed_answer_is_retried_only_when_the_hmac_flow_is_inactive(self):
        cases = [
            ("flow active", True, "503,200", 1, False),
            ("flow inactive", False, "503,200", 2, True),
        ]
        for name, active, statuses, request_count, uploaded in cases:
            with self.subTest(name), Backend(statuses=statuses) as backend:
                result = self.scenario_for(backend, ahs_hmac=active).run()
                requests = backend.requests()
                self.assertRan(result, exit_code=0)
                self.assertEqual(len(requests), request_count)
                self.assertEqual(len({header(r, "X-Correlation-Id") for r in requests}), 1,
                                 "both attempts carry the probe's one correlation id")
                log = result.log_lines()
                self.assertEqual(log.count("Error Failed to upload CORE status payload 5"), 1)
                self.assertEqual(log.count("Error Connection Failed with CURLCode : 0"), 1)
                self.assertEqual(UPLOADED in log, uploaded)
                self.assertIn("Information attempting connection with HMAC flow for AHS:%s"
                              % ("TRUE" if active else "FALSE"), log)
                detail = self.detail_report(result)
                self.assertEqual(connectivity(detail)["Connectionsucceeded"], uploaded)
                self.assertEqual(connectivity(detail)["Httperrorcode"], 200 if uploaded else 503)
                errors = backend_errors(detail)
                self.assertEqual([e[0] for e in errors], ["Failed to upload CORE status payload", "CURLCode : 0"])
                self.assertRegex(errors[0][1], r"^Follow article : file://\S+ for network releated issues$")
                self.assertEqual(errors[1][1], "CurlMsg : No error")

    def test_no_usable_agent_id_means_no_request(self):
        for name, agent_id in (("empty", ""), ("nil UUID", NIL_UUID), ("no row", None)):
            with self.subTest(name), Backend() as backend:
                result = self.scenario_for(backend, agent_id=agent_id).run()
                self.assertRan(result, exit_code=0)
                self.assertEqual(backend.requests(), [])
                log = result.log_lines()
                self.assertIn("Information agentID is either empty or null", log)
                self.assertNotIn("Information Completed with the backend connectivity test.", log)
                detail = self.detail_report(result)
                self.assertEqual(connectivity(detail)["Url"], backend.url, "no \"/status\" without a request")
                self.assertEqual(connectivity(detail)["ResponseString"], "connection failed")
                self.assertEqual(backend_errors(detail), [])

    def test_proxy_from_the_environment_files_carries_the_request(self):
        # The direct route is off: only the proxy can reach the backend. A later file replaces
        # the dead proxy an earlier one names.
        with Backend() as backend, ConnectProxy() as proxy:
            scenario = self.scenario_for(backend, direct="0")
            scenario.agent.write("/etc/environment", 'PATH="/usr/bin"\nhttps_proxy="http://127.0.0.1:1"\n')
            scenario.agent.write("/etc/default/vexlor-cloud-agent", "https_proxy=%s\n" % proxy.url)
            result = scenario.run()
            requests, targets = backend.requests(), proxy.targets()
        self.assertRan(result, exit_code=0)
        self.assertEqual(targets, ["127.0.0.1:%d" % backend.port])
        self.assertEqual(len(requests), 1)
        log = result.log_lines()
        self.assertIn("Information FetchedProxy: " + proxy.url, log)
        self.assertIn(UPLOADED, log)
        detail = self.detail_report(result)
        self.assertEqual(detail["ProxyDetails"]["ProxyUrls"], [{"Proxy": proxy.url}])
        self.assertFalse(detail["ProxyDetails"]["DirectAttemptEnabled"])
        self.assertTrue(connectivity(detail)["Proxyused"])
        self.assertTrue(connectivity(detail)["Connectionsucceeded"])

    def test_a_secret_with_a_nul_byte_appears_nowhere(self):
        """A value cut at a NUL byte would leave its password without the "@" that the mask
        looks for: such lines and values are refused, and the password is in no report,
        no log line and nothing on the console."""
        secret = "S3cr3t"
        cases = [
            ("environment", "/etc/environment", "https_proxy=http://admin:%s\0\0@127.0.0.1:1\n" % secret, None),
            ("default file", "/etc/default/vexlor-cloud-agent",
             "PATH=/usr/bin\nvexlor_https_proxy=admin:%s\0@127.0.0.1:1\n" % secret, None),
            ("proxy order setting", None, None, ((4, 120), "http://admin:%s\0@127.0.0.1:1" % secret)),
            ("backend URL setting", None, None, ((2, 1), "https://admin:%s\0\0@127.0.0.1:1" % secret)),
        ]
        for name, path, text, setting in cases:
            with self.subTest(name), Backend() as backend:
                scenario = self.scenario_for(backend)
                if path:
                    scenario.agent.write(path, text)
                if setting:
                    key, value = setting
                    rows = [row for row in settings(backend.url) if row[:2] != key] + [key + (value,)]
                    scenario.agent.config_db(settings=rows)
                result = scenario.run()
                self.assertRan(result, exit_code=0)
                reports = result.reports()
                self.assertTrue(any(name.endswith(".json") for name in reports), reports.keys())
                seen = {"stdout": result.stdout, "stderr": result.stderr, "log": "\n".join(result.log_lines())}
                seen.update(reports)
                for where, content in seen.items():
                    self.assertNotIn(secret, content or "", where)
                self.assertIn("NUL byte", seen["log"])

    def test_stop_signal_while_the_backend_hangs_ends_the_wait_promptly(self):
        with Backend(mode="hang") as backend:
            scenario = self.scenario_for(backend, ahs_hmac=True)
            (scenario.step("wait_path", path=backend.log_path)
             .step("sleep", seconds=0.2)
             .step("signal", signal="SIGTERM"))
            result = scenario.run()
            requests = backend.requests()
        self.assertRan(result, exit_code=0)
        self.assertTrue(result.events[0]["ok"], "the request never reached the backend")
        self.assertEqual(len(requests), 1)
        self.assertLess(result.seconds, 15, "the transport's own 30 s limit must not be what ended it")
        log = result.log_lines()
        self.assertIn("Error Connection Failed with CURLCode : 42", log)
        self.assertIn("Information Checking for the .conf data", log, "the run goes on after the stop")
        self.assertEqual(result.syslog, [])
        detail = self.detail_report(result)
        self.assertFalse(connectivity(detail)["Connectionsucceeded"])
        self.assertEqual(backend_errors(detail)[1:],
                         [("CURLCode : 42", "CurlMsg : Operation was aborted by an application callback")])

    def test_backend_that_never_answers_is_ended_by_the_transport_time_limit(self):
        with Backend(mode="hang") as backend:
            scenario = self.scenario_for(backend, ahs_hmac=True)
            result = scenario.run()
        self.assertRan(result, exit_code=0)
        self.assertGreater(result.seconds, 25)
        log = result.log_lines()
        self.assertIn("Error Connection Failed with CURLCode : 28", log)
        self.assertIn("Information Checking for the .conf data", log)
        self.assertEqual(backend_errors(self.detail_report(result))[1:],
                         [("CURLCode : 28", "CurlMsg : Timeout was reached")])


if __name__ == "__main__":
    unittest.main()
