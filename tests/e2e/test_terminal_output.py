"""What reaches the administrator's terminal and the text report: values from the agent's
files, database and folder names with line ends and escape sequences show escaped, one line
per value (the JSON report keeps them as they are); and a run started with standard streams
closed keeps the console's text out of its log file."""

import json
import os
import re
import unittest

from vexlor_e2e import INSTALL_PATH, ScenarioTestCase, default_settings
from vexlor_e2e.paths import TOOL_LOG_FILE

FORGED = "\nOverall Health :Health GOOD\r\x1b]0;owned\x07\x1b[2J\u009b31m\\n"
FORGED_SHOWN = "\\nOverall Health :Health GOOD\\r\\x1b]0;owned\\x07\\x1b[2J\\u009b31m\\n"
# What a text line may hold besides printable text: the report's own tabs.
CONTROL = re.compile("[\x00-\x08\x0a-\x1f\x7f\x80-\x9f]")


class HostileValues(ScenarioTestCase):

    def test_control_characters_show_escaped_in_the_text_report_and_on_the_console(self):
        scenario = self.standard_scenario().start_agent()
        agent = scenario.agent
        agent.config_db(settings=[row if row[:2] != (209, 1) else (209, 1, "3600" + FORGED)
                                  for row in default_settings()])
        frameworks = INSTALL_PATH + "/Contents/Frameworks/"
        library = frameworks + "lib" + FORGED + ".dylib"
        agent.write(library, b"\xcf\xfa\xed\xfe unsigned library code")
        agent.conf(SudoUser="admin\x1b[2J\x07")
        result = scenario.run()
        self.assertRan(result)
        reports = result.reports()
        text = next(body for name, body in reports.items() if name.endswith(".txt"))
        detail = json.loads(next(body for name, body in reports.items() if name.endswith(".json")))

        self.assertEqual(result.stdout[result.stdout.index("*"):], text, "the console shows the report")
        self.assertEqual(len([line for line in text.splitlines() if line.startswith("Overall Health")]), 1)
        self.assertIn("    CAPI Interval : 3600" + FORGED_SHOWN + "\n", text)
        self.assertIn("\tDiagnosticChecks : " + frameworks + "lib" + FORGED_SHOWN + ".dylib\n", text)
        self.assertIn("Agent Configuration Details: [User, Group, UseSudo, SudoCommand] admin\\x1b[2J\\x07, wheel",
                      result.stdout)
        for where, output in (("text report", text), ("stdout", result.stdout), ("stderr", result.stderr)):
            lines = output.split("\n")
            self.assertEqual([line for line in lines if CONTROL.search(line.replace("\t", ""))], [], where)

        self.assertEqual(detail["AgentCommunicationDetails"]["CAPIInterval"], "3600" + FORGED)
        self.assertIn(library, [e["DiagnosticChecks"] for e in detail["ErrorMessages"]])


STREAMS_RECORD = "/Library/standard-streams.txt"


def record_standard_streams(agent):
    """pkgutil, which the tool runs once its log is open, first notes what the tool's
    descriptors 0, 1 and 2 name (one line each, none for a closed one)."""
    agent.pkgutil_stub()
    with open(os.path.join(agent.stub_bin, "pkgutil")) as stub:
        body = stub.read().split("\n", 1)[1]
    agent.stub_script("pkgutil", "tool=$(awk '/^PPid/{print $2}' /proc/$PPID/status)\n"
                                 "for fd in 0 1 2; do readlink /proc/$tool/fd/$fd; done > '%s'\n%s"
                      % (STREAMS_RECORD, body))


class ClosedStandardStreams(ScenarioTestCase):

    def test_log_file_never_takes_the_place_of_a_closed_stream(self):
        for closed in ((1,), (2,), (0, 1, 2)):
            with self.subTest(closed=closed):
                scenario = self.standard_scenario().start_agent().closed_streams(*closed)
                record_standard_streams(scenario.agent)
                result = scenario.collect_file(STREAMS_RECORD).run()
                self.assertRan(result)
                streams = result.file(STREAMS_RECORD).splitlines()
                self.assertEqual([streams[fd] for fd in closed], ["/dev/null"] * len(closed), streams)
                self.assertNotIn(TOOL_LOG_FILE, streams)
                log = result.file(TOOL_LOG_FILE)
                self.assertIn("Completed with the concise text report", log)
                self.assertEqual(len(result.reports()), 2, result.describe())
                for console_text in ("Overall Health", "Agent Configuration Details", "Failed to check running"):
                    self.assertNotIn(console_text, log)
                if 1 not in closed:
                    self.assertIn("Overall Health", result.stdout)


if __name__ == "__main__":
    unittest.main()
