"""The installed vexlor-healthcheck-status: one run of the tool, one line for device
management with the verdict and the error codes of the report that run named, or NO REPORT
and the tool's first reason line; and the installed report checker beside the schema."""

import os
import subprocess
import tempfile
import time
import unittest

from vexlor_e2e import LOG_CONFIG_FILE, WORKING_DIR, Scenario, BackendScenarioTestCase, settings
from vexlor_e2e.harness import find_tool_binary
from vexlor_e2e.sample_agent import manifest

BIN_DIR = os.path.dirname(find_tool_binary())
STATUS_SCRIPT = os.path.join(BIN_DIR, "vexlor-healthcheck-status")
INSTALLED_VALIDATOR = os.path.join(os.path.dirname(BIN_DIR), "share", "vexlor-healthcheck", "validate-report.py")
OVERDUE = 14400 + 172800 + 600


def error_codes(detail):
    """Every error code of a detail report, the patch module's too."""
    codes = {error["ErrorCode"] for error in detail["ErrorMessages"]}
    for module in detail["Modules"]:
        codes |= {error["ErrorCode"] for error in module.get("PatchManagementError:", [])}
    return sorted(codes)


def expected_line(detail):
    codes = error_codes(detail)
    suffix = "; error codes: " + " ".join(str(code) for code in codes) if codes else ""
    return "<result>%s%s</result>" % (detail["OverallHealth"], suffix)


class StatusLine(BackendScenarioTestCase):

    def status_scenario(self, manifests=None, running=True):
        scenario = Scenario(binary=STATUS_SCRIPT)
        self.addCleanup(scenario.close)
        scenario.agent.standard().config_db(settings=settings(self.backend.url), manifests=manifests)
        if running:
            scenario.start_agent()
        return scenario

    def assertOneLine(self, result):
        self.assertRan(result, exit_code=0)
        self.assertEqual(len(result.stdout_lines), 1, result.describe())
        self.assertEqual(result.stderr, "", result.describe())
        return result.stdout_lines[0]

    def test_each_verdict_with_the_codes_of_the_report_the_run_wrote(self):
        cases = [
            ("good", dict(), (), "Health GOOD"),
            ("poor", dict(manifests=[manifest("VM"), manifest("PC", scanned_ago=OVERDUE), manifest("SCA")]), (),
             "Health POOR"),
            ("bad, not running", dict(running=False), (), "Health BAD"),
            ("bad, patch module checked", dict(running=False), ("runPatch",), "Health BAD"),
        ]
        for what, layout, args, verdict in cases:
            with self.subTest(what):
                result = self.status_scenario(**layout).run(*args)
                line = self.assertOneLine(result)
                detail = self.detail_report(result)
                self.assertEqual(detail["OverallHealth"], verdict)
                self.assertEqual(line, expected_line(detail))
        patch_codes = {error["ErrorCode"] for error in detail["Modules"][-1].get("PatchManagementError:", [])}
        general_codes = {error["ErrorCode"] for error in detail["ErrorMessages"]}
        self.assertTrue(patch_codes - general_codes, "the patch module's own errors count too: " + line)

    def test_a_newer_report_of_another_run_is_never_read(self):
        scenario = self.status_scenario(running=False)
        planted = WORKING_DIR + "/VexlorHealthCheckResult_2099-12-31T23:59:59Z.json"
        scenario.agent.mkdir(WORKING_DIR).chmod(WORKING_DIR, 0o700)
        scenario.agent.write(planted, '{"OverallHealth":"Health GOOD","ErrorMessages":[]}', mode=0o600,
                             mtime=time.time() + 86400)
        result = scenario.run()
        line = self.assertOneLine(result)
        written = [name for name in result.reports() if name.endswith(".json") and "2099" not in name]
        self.assertEqual(len(written), 1, result.describe())
        self.assertTrue(line.startswith("<result>Health BAD; error codes: "), line)

    def test_runs_without_a_report_give_the_first_reason(self):
        scenario = self.status_scenario()
        scenario.agent.remove(LOG_CONFIG_FILE)
        line = self.assertOneLine(scenario.run())
        self.assertEqual(line, "<result>NO REPORT: Error: Log config file : %s doesn't exit</result>" % LOG_CONFIG_FILE)

        scenario = self.status_scenario()
        scenario.agent.log_config("this is not a log configuration\n")
        line = self.assertOneLine(scenario.run())
        self.assertEqual(line, "<result>NO REPORT: Error: The log config is invalid</result>")

    def test_a_rejected_run_gives_the_tool_s_reason_inside_one_tag(self):
        result = self.status_scenario().run("</result><b>")
        line = self.assertOneLine(result)
        self.assertEqual(
            line, '<result>NO REPORT: Error: Specified argument &lt;/result&gt;&lt;b&gt; must be "runPatch" for '
                  'running health check for patch module </result>')
        self.assertEqual(result.reports(), {}, "the tool wrote nothing")

    def test_installed_checker_applies_the_schema_installed_beside_it(self):
        result = self.status_scenario().run()
        self.assertOneLine(result)
        report = next(text for name, text in result.reports().items() if name.endswith(".json"))
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "report.json")
            with open(path, "w", encoding="utf-8") as out:
                out.write(report)
            checked = subprocess.run([INSTALLED_VALIDATOR, path], capture_output=True, text=True)
            self.assertEqual((checked.returncode, checked.stdout), (0, path + ": valid\n"), checked.stderr)
            with open(path, "w", encoding="utf-8") as out:
                out.write(report.replace('"JSONSchemaVersion":1.0', '"JSONSchemaVersion":2.0'))
            checked = subprocess.run([INSTALLED_VALIDATOR, path], capture_output=True, text=True)
            self.assertEqual(checked.returncode, 1, checked.stdout)


if __name__ == "__main__":
    unittest.main()
