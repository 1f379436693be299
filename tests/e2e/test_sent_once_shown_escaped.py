"""A status request that may have reached the backend is never sent again by another route;
what reaches the terminal shows backslashes as they are and every byte that is not UTF-8 or
is a control escaped, on standard output and standard error alike; and the walks of the
agent's folders never leave them through a link."""

import json
import unittest

from vexlor_e2e import WORKING_DIR, ScenarioTestCase, settings
from vexlor_e2e.loopback import Backend
from vexlor_e2e.paths import INSTALL_PATH, LOG_CONFIG_FILE, TOOL_LOG_FILE
from vexlor_e2e.socks_relay import SocksRelay
from test_cleanup import BASE_TIME, result_name
from test_platform_checks import with_stub_utilities

# A byte that is not UTF-8 and, on an 8-bit terminal, the control sequence introducer. The
# harness takes such a byte in a path or an argument as the lone surrogate of its value.
CSI = "\udc9b"


class StatusSentOnce(ScenarioTestCase):

    # (name, relay drops the answer, requests the backend sees, connection succeeded)
    CASES = [
        ("relay passes the answer on", False, 1, True),
        ("relay drops the connection after passing the request on", True, 1, False),
    ]

    def test_a_request_relayed_by_a_socks_proxy_is_not_sent_again_directly(self):
        for name, drops, requests, succeeded in self.CASES:
            with self.subTest(name), Backend() as backend, \
                    SocksRelay(drop_when=(lambda: len(backend.requests()) > 0) if drops else None) as relay:
                scenario = self.standard_scenario().start_agent()
                scenario.agent.log_config(level="trace").config_db(settings=settings(backend.url, direct="1"))
                scenario.agent.write("/etc/environment", "https_proxy=%s\n" % relay.url)
                result = scenario.run()
                self.assertRan(result)
                self.assertEqual(relay.targets(), [backend.url[len("https://"):]])
                self.assertEqual(len(backend.requests()), requests, "the backend saw the POST once")
                detail = self.detail_report(result)
                self.assertEqual(detail["AgentBackendConnectivity"][0]["Connectionsucceeded"], succeeded)
                routes = [line for line in result.log_lines() if "HttpService: POST" in line and "ended with" in line]
                self.assertEqual(len(routes), 1, routes)
                self.assertIn("via proxy " + relay.url, routes[0])


class TerminalLines(ScenarioTestCase):

    def test_console_and_error_lines_show_bytes_that_are_not_utf8_escaped(self):
        # (name, how the installation is spoiled, arguments, the line expected, "stdout" or "stderr")
        cases = [
            (".conf values with backslashes and stray bytes",
             lambda agent: agent.conf(b"SudoUser=C:\\\\agent\\\\n\x9b31m\xff\nUserGroup=wheel\nUseSudo=0\n"
                                      b"SudoCommand=sudo\nCustomerId=c\nActivationId=a\n"),
             (), "Agent Configuration Details: [User, Group, UseSudo, SudoCommand] "
                 "C:\\agent\\n\\x9b31m\\xff, wheel, 0, sudo", "stdout"),
            ("an old entry of the working directory removed",
             lambda agent: [agent.write(WORKING_DIR + "/" + result_name(age) + (CSI if age == 24 else ""), "{}",
                                        mtime=BASE_TIME - age) for age in range(25)],
             (), "Removing file%s/%s\\x9b" % (WORKING_DIR, result_name(24)), "stdout"),
            ("the log configuration's reason, on its own line",
             lambda agent: agent.log_config(b"logging.loggers.root.channel = c\n"
                                            b"logging.channels.c.class = No\x9bSuchChannel\n"),
             (), "Error: The log config is invalid", "stderr"),
            ("a rejected argument with escape sequences",
             lambda agent: None, ("\x1b]2;title\x07\x1b[31m" + CSI + "\\n",),
             'Error: Specified argument \\x1b]2;title\\x07\\x1b[31m\\x9b\\n must be "runPatch" for running '
             "health check for patch module ", "stderr"),
        ]
        for name, spoil, args, line, stream in cases:
            with self.subTest(name):
                scenario = self.standard_scenario()
                spoil(scenario.agent)
                result = scenario.run(*args)
                lines = result.stdout_lines if stream == "stdout" else result.stderr_lines
                self.assertIn(line, lines, result.describe())
                for output in (result.stdout, result.stderr):
                    self.assertNotIn("\ufffd", output, "a byte that is not UTF-8 reached the terminal")
                    self.assertNotIn("\x1b", output)
                if name.startswith("the log configuration"):
                    self.assertEqual(len(result.stderr_lines), 3, result.stderr)
                    self.assertIn("No\\x9bSuchChannel", result.stderr_lines[1])


class WalksStayInTheFolder(ScenarioTestCase):

    def test_a_link_out_of_the_application_folder_is_not_walked(self):
        executables = INSTALL_PATH + "/Contents/MacOS"
        for target in ("/", "/usr/bin"):
            with self.subTest(target):
                # file answers for ELF programs as the target's does for executables.
                scenario = with_stub_utilities(self.standard_scenario().start_agent())
                scenario.timeout = 60
                scenario.agent.log_config(level="trace").symlink(executables + "/rootlink", target)
                framework = INSTALL_PATH + "/Contents/Frameworks/Agent.framework"
                scenario.agent.write(framework + "/Versions/A/libagent.dylib", b"\xcf\xfa\xed\xfe code")
                scenario.agent.symlink(framework + "/Versions/Current", "A")
                result = scenario.run()
                self.assertRan(result)
                self.assertLess(result.seconds, 20, "the link costs the run no walk of %s" % target)
                detail = self.detail_report(result)
                processes = [entry["Name"] for entry in detail["Vexlor Processes"]["Present Status"]]
                self.assertEqual(processes, [executables + "/vexlor-cloud-agent"])
                signatures = sorted(entry["Path"] for entry in detail["AgentCodeSignature"])
                # The link inside the folder is followed, and the file it leads to checked once,
                # under its path without links.
                self.assertEqual(signatures, [framework + "/Versions/A/libagent.dylib"])
                log = result.file(TOOL_LOG_FILE)
                self.assertEqual(log.count("[Health Check]: Skipping symlink to a directory outside %s: %s/rootlink"
                                           % (INSTALL_PATH, executables)), 1)
                self.assertEqual(log.count("Not searching through a link to a directory outside %s: %s/rootlink -> %s"
                                           % (INSTALL_PATH, executables, target)), 1)


if __name__ == "__main__":
    unittest.main()
