"""Proxies from the environment files that fail: a proxy that never opens its tunnel (it does
not answer, or its address drops the connection request) is a failed route like a refused
tunnel, and the direct route still gets its time; and a proxy's password, whatever its
characters, shows masked in every output of the run."""

import contextlib
import socket
import unittest

from vexlor_e2e import ScenarioTestCase, settings
from vexlor_e2e.loopback import Backend, ConnectProxy
from vexlor_e2e.paths import TOOL_LOG_FILE


@contextlib.contextmanager
def dead_proxy(unreachable):
    """The address of a proxy on 127.0.0.1 that never opens a tunnel. Unresponsive: connections
    are taken (by the kernel) and the tunnel request is never answered. Unreachable: the one
    place in the accept queue is taken at once, so every later connection request is dropped."""
    with socket.socket() as listener, socket.socket() as filler:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0 if unreachable else 8)
        if unreachable:
            filler.connect(listener.getsockname())
        yield "http://127.0.0.1:%d" % listener.getsockname()[1]


class DeadProxy(ScenarioTestCase):

    def test_proxy_that_never_opens_its_tunnel_leaves_the_direct_route_its_time(self):
        for name, unreachable in (("unresponsive", False), ("unreachable", True)):
            with self.subTest(name), Backend() as backend, dead_proxy(unreachable) as proxy:
                scenario = self.standard_scenario().start_agent()
                scenario.agent.log_config(level="trace").config_db(settings=settings(backend.url, direct="1"))
                scenario.agent.write("/etc/environment", "https_proxy=%s\n" % proxy)
                result = scenario.run()
                requests = backend.requests()
                self.assertRan(result)
                self.assertEqual(len(requests), 1, "the direct route carried the request")
                self.assertIn("Trace HttpService: POST %s/status via proxy %s ended with CURLcode 28, HTTP status 0, "
                              "proxy no answer to CONNECT" % (backend.url, proxy), result.log_lines())
                detail = self.detail_report(result)
                self.assertEqual(detail["ProxyDetails"]["ProxyUrls"], [{"Proxy": proxy}])
                self.assertTrue(detail["AgentBackendConnectivity"][0]["Connectionsucceeded"])
                self.assertEqual([e for e in detail["ErrorMessages"] if e["ErrorCode"] == 19], [])
                self.assertEqual(detail["OverallHealth"], "Health GOOD")


class WhatTheLogTells(ScenarioTestCase):

    def test_each_failed_attempt_logs_its_http_status_route_and_the_proxy_s_answer(self):
        # (what, backend statuses, proxy refusal or None for the direct route, the attempt's line)
        cases = [
            ("a proxy that wants a password", "200", "407 Proxy Authentication Required",
             "Error Attempt ended with CURLcode 56, HTTP status 0 via proxy {proxy}, proxy CONNECT answered "
             '"HTTP/1.1 407 Proxy Authentication Required"'),
            ("a backend that refuses the agent", "401", None, "Error Attempt ended with CURLcode 0, HTTP status 401 "
             "via direct"),
        ]
        for what, statuses, refusal, line in cases:
            with self.subTest(what), Backend(statuses=statuses) as backend, ConnectProxy(refuse=refusal) as proxy:
                scenario = self.standard_scenario().start_agent()
                scenario.agent.log_config(level="trace").config_db(settings=settings(backend.url, direct="0"))
                if refusal:
                    scenario.agent.write("/etc/environment", "https_proxy=%s\n" % proxy.url)
                result = scenario.run()
                self.assertRan(result)
                log = result.log_lines()
                expected = line.format(proxy=proxy.url)
                self.assertEqual(log.count(expected), 1, "one attempt, one line:\n%s" % "\n".join(log))
                if refusal:
                    self.assertIn('Trace HttpService: POST %s/status via proxy %s ended with CURLcode 56, HTTP status '
                                  '0, proxy CONNECT answered "HTTP/1.1 %s"' % (backend.url, proxy.url, refusal), log)
                detail = self.detail_report(result)
                self.assertEqual(detail["AgentBackendConnectivity"][0]["Httperrorcode"], 0 if refusal else 401,
                                 "the reports are as they were")


class ProxyPasswords(ScenarioTestCase):

    # (value in the environment file, as shown, texts of the password that must show nowhere);
    # the three keys of one file give three proxies per run, all refusing connections.
    RUNS = [
        [("http://u6:S3cr/etF@127.0.0.1:1", "http://u6:****@127.0.0.1:1", ["S3cr", "etF"]),
         ("http://u7:Pq@ss/w:rd?x#y@127.0.0.1:2", "http://u7:****@127.0.0.1:2", ["Pq@ss", "w:rd?x#y"]),
         ("http://u8:/@127.0.0.1:3", "http://u8:****@127.0.0.1:3", ["u8:/"])],
        [("http://u9:%2FEnc%40d@127.0.0.1:4/", "http://u9:****@127.0.0.1:4/", ["%2FEnc", "Enc%40d"]),
         ("u10:Bare/Pw@127.0.0.1:5", "http://u10:****@127.0.0.1:5", ["Bare", "/Pw@"]),
         ("http://nopassword@127.0.0.1:6", "http://nopassword@127.0.0.1:6", [])],
    ]
    KEYS = ["vexlor_https_tls_proxy", "vexlor_https_proxy", "https_proxy"]

    def test_password_is_masked_in_every_output(self):
        for run in self.RUNS:
            with self.subTest(run[0][0]), Backend() as backend:
                scenario = self.standard_scenario().start_agent()
                scenario.agent.log_config(level="trace").config_db(settings=settings(backend.url, direct="1"))
                scenario.agent.write("/etc/sysconfig/vexlor-cloud-agent",
                                     "".join("%s=%s\n" % (key, value) for key, (value, _, _) in zip(self.KEYS, run)))
                result = scenario.run()
                self.assertRan(result)
                detail = self.detail_report(result)
                # vexlor_https_tls_proxy assumes "https://" only for a value without a scheme.
                self.assertEqual(detail["ProxyDetails"]["ProxyUrls"], [{"Proxy": shown} for _, shown, _ in run])
                self.assertTrue(detail["AgentBackendConnectivity"][0]["Connectionsucceeded"])
                log = result.log_lines()
                for _, shown, _ in run:
                    self.assertIn("Information FetchedProxy: " + shown, log)
                outputs = {"stdout": result.stdout, "stderr": result.stderr, "tool log": result.file(TOOL_LOG_FILE),
                           "syslog": "\n".join(result.syslog_messages)}
                outputs.update(result.reports())
                self.assertEqual(len(outputs), 6, result.describe())
                for value, _, secrets in run:
                    for secret in secrets:
                        for where, text in outputs.items():
                            self.assertNotIn(secret, text, "%s of %s" % (where, value))


if __name__ == "__main__":
    unittest.main()
