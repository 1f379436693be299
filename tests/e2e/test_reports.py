"""The reports of whole runs: for each scenario the JSON detail report and the text concise
report are compared with golden files in golden/, after masking what differs from run to run
(times, free disk space, resource use, the backend's port, certificate expiry, the install
prefix in the address of the network troubleshooting guide). Every JSON
report is also checked against the report schema, and the console must end with the text
report exactly as written.

Module order in the reports follows a hash map and is not part of the format: the comparison
sorts the scan-module objects and blocks by name (the patch module stays last).

To write the golden files anew after a deliberate change, run with VEXLOR_UPDATE_GOLDEN=1
and review the diff."""

import json
import os
import re
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from vexlor_e2e import DATA_DIR, ScenarioTestCase, find_tool_binary
from vexlor_e2e.loopback import Backend
from vexlor_e2e.healthy_agent import healthy_agent
from vexlor_e2e.sample_agent import default_settings, manifest

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN_DIR = os.path.join(HERE, "golden")
REPO_ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
VALIDATOR = os.path.join(REPO_ROOT, "scripts", "validate-report.py")
UPDATE = os.environ.get("VEXLOR_UPDATE_GOLDEN") == "1"
# The tool finds the guide beside its own installation: <prefix>/bin/.. + the guide's path.
INSTALL_PREFIX = os.path.dirname(os.path.dirname(os.path.realpath(find_tool_binary())))
GUIDE_SOURCE = os.path.join(REPO_ROOT, "doc", "network-troubleshooting.md")

PATCH_DIR = DATA_DIR + "/patchmanagement/prerequisite"
MASK = "<masked>"
PLACEHOLDER_TIME = "0000-00-00T00:00:00Z"
DAY = 86400

# ---- scenario set-up -----------------------------------------------------------------------


def without_agent_id(agent, backend_url):
    agent.config_db(settings=[row for row in default_settings(backend_url) if row[:2] != (1, 3)])


def no_manifests(agent, backend_url):
    agent.config_db(settings=default_settings(backend_url), manifests=[])


def bad_sca(agent, backend_url):
    agent.config_db(settings=default_settings(backend_url),
                    manifests=[manifest("VM"), manifest("PC"), manifest("SCA", state=11)])


def patch_disabled(agent, backend_url):
    agent.config_db(settings=[row if row[:2] != (8, 1) else (8, 1, "0")
                              for row in default_settings(backend_url)])


def patch_catalogue(age_days, libraries=()):
    def set_up(agent, backend_url):
        for name in libraries:
            agent.write(PATCH_DIR + "/" + name, "not a signed library\n")
        agent.mkdir(PATCH_DIR, mtime=time.time() - age_days * DAY)
    return set_up


def failing_pkgutil(agent, backend_url):
    agent.stub("pkgutil", stderr='say "hi" C:\\agent\\pkg\nnext line', exit_code=1)


RUNNING, STOPPED = True, False
SCENARIOS = [
    # name, run arguments, the backend's answers, agent process, set-up after a healthy installation
    ("healthy", (), "200", RUNNING, []),
    ("not_provisioned", (), "200", RUNNING, [without_agent_id]),
    ("not_running", (), "200", STOPPED, []),
    ("backend_failing", (), "503", RUNNING, []),
    ("no_manifests", (), "200", RUNNING, [no_manifests]),
    ("bad_sca_module", (), "200", RUNNING, [bad_sca]),
    ("patch_disabled", ("runPatch",), "200", RUNNING, [patch_disabled]),
    ("patch_stale", ("runPatch",), "200", RUNNING, [patch_catalogue(20)]),
    ("patch_outdated", ("runPatch",), "200", RUNNING, [patch_catalogue(40)]),
    ("patch_invalid_signature", ("runPatch",), "200", RUNNING, [patch_catalogue(1, ["libcatalog.dylib"])]),
    ("error_text_escaping", (), "200", RUNNING, [failing_pkgutil]),
]

# ---- masking -------------------------------------------------------------------------------

PORT = re.compile(r"127\.0\.0\.1:\d+")
STAMP = re.compile(r"VexlorHealthCheckResult_\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")


PREFIX_ADDRESS = "file://" + urllib.parse.quote(INSTALL_PREFIX) + "/"


def mask_string(text):
    text = text.replace(PREFIX_ADDRESS, "file://<prefix>/")
    return STAMP.sub("VexlorHealthCheckResult_<stamp>", PORT.sub("127.0.0.1:<port>", text))


def masked_unless(value, *kept):
    return value if value in kept else MASK


def mask_json(document):
    """The report with run-dependent values replaced and the scan modules sorted by name."""
    def walk(value):
        if isinstance(value, dict):
            return {key: walk(item) for key, item in value.items()}
        if isinstance(value, list):
            return [walk(item) for item in value]
        return mask_string(value) if isinstance(value, str) else value

    report = walk(document)
    for key in ("Timestamp", "SystemTime", "LocalTime"):
        report[key] = masked_unless(report[key], PLACEHOLDER_TIME)
    report["FreeDiskSpaceInMB"] = masked_unless(report["FreeDiskSpaceInMB"], 0)
    counters = report["VexlorAgentPerformanceCounters"]
    counters["CPUUsageInMilliseconds"] = masked_unless(counters["CPUUsageInMilliseconds"], -1.0)
    for key in ("Virtual Memory Size", "Resident Set Size"):
        counters["RAMUsageInMB"][key] = masked_unless(counters["RAMUsageInMB"][key], 0)
    report["Certificates"]["ExpiryDate"] = masked_unless(report["Certificates"]["ExpiryDate"], "NA")
    communication = report["AgentCommunicationDetails"]
    communication["LastCAPI"] = masked_unless(communication["LastCAPI"], "")
    for module in report["Modules"]:
        for key in ("LastScanTime", "LastuploadTime", "NextScanTime"):
            if module.get(key):
                module[key] = MASK
    scan_modules = sorted(report["Modules"][:-1], key=lambda module: module["Name"])
    report["Modules"] = scan_modules + report["Modules"][-1:]
    return report


MASKED_TEXT_LINES = re.compile(r"^(    Last CAPI : |    Last Scan Time : |    Next Scan Time : )(.+)$", re.M)


def mask_text(text):
    """The text report with run-dependent values replaced and the scan-module blocks sorted."""
    text = MASKED_TEXT_LINES.sub(lambda m: m.group(1) + MASK, mask_string(text))
    heading = "\nModules :\n\n"
    start = text.index(heading) + len(heading)
    end = len(text)
    for marker in ("\n    Name : Patch Management\n", "\nErrorMessages :\n", "\n\nDetailed Report Location : "):
        found = text.find(marker, start)
        if found != -1:
            end = min(end, found)
    blocks = re.split(r"(?=\n    Name : )", text[start:end])
    return text[:start] + "".join(sorted(block for block in blocks if block)) + text[end:]


# ---- checks --------------------------------------------------------------------------------


def schema_problems(raw):
    """What the schema checker (Debian's interpreter and python3-jsonschema) says of a report."""
    with tempfile.NamedTemporaryFile("wb", suffix=".json", delete=False) as out:
        out.write(raw.encode("utf-8"))
    try:
        completed = subprocess.run(["/usr/bin/python3", VALIDATOR, out.name],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return "" if completed.returncode == 0 else completed.stdout
    finally:
        os.remove(out.name)


class Reports(ScenarioTestCase):
    maxDiff = None

    def run_scenario(self, args, statuses, agent_running, set_up):
        with Backend(statuses=statuses) as backend:
            scenario = healthy_agent(self.scenario(), backend.url, running=agent_running)
            for step in set_up:
                step(scenario.agent, backend.url)
            result = scenario.run(*args)
        self.assertRan(result)
        reports = result.reports()
        json_names = [n for n in reports if n.endswith(".json")]
        text_names = [n for n in reports if n.endswith(".txt")]
        self.assertEqual((len(json_names), len(text_names)), (1, 1), result.describe())
        tree = result.tree()
        for report_name in json_names + text_names:
            self.assertEqual(tree[report_name]["mode"], 0o600, report_name)
        return result, reports[json_names[0]], reports[text_names[0]]

    def compare_with_golden(self, path, actual):
        if UPDATE:
            os.makedirs(GOLDEN_DIR, exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(actual)
            return
        with open(path, encoding="utf-8") as f:
            expected = f.read()
        self.assertEqual(actual, expected, "differs from " + os.path.relpath(path, REPO_ROOT))

    def test_reports_match_golden_files_and_schema(self):
        for name, args, statuses, agent_running, set_up in SCENARIOS:
            with self.subTest(name):
                result, json_text, report_text = self.run_scenario(args, statuses, agent_running, set_up)
                self.assertEqual(schema_problems(json_text), "", name)
                self.assertTrue(result.stdout.endswith(report_text), "the console echoes the text report")
                masked = json.dumps(mask_json(json.loads(json_text)), indent=1, ensure_ascii=False) + "\n"
                self.compare_with_golden(os.path.join(GOLDEN_DIR, name + ".json"), masked)
                self.compare_with_golden(os.path.join(GOLDEN_DIR, name + ".txt"), mask_text(report_text))

    def test_failed_upload_points_to_the_installed_network_guide(self):
        _, json_text, report_text = self.run_scenario((), "503", RUNNING, [])
        errors = json.loads(json_text)["ErrorMessages"]
        diagnostics = {e["DiagnosticChecks"] for e in errors
                       if e["ErrorDescription"] == "Failed to upload CORE status payload"}
        self.assertEqual(len(diagnostics), 1, errors)
        diagnostic = diagnostics.pop()
        self.assertIn("\tDiagnosticChecks : " + diagnostic + "\n", report_text)
        match = re.fullmatch(r"Follow article : (\S+) for network releated issues", diagnostic)
        self.assertTrue(match, diagnostic)
        address = urllib.parse.urlsplit(match.group(1))
        self.assertEqual((address.scheme, address.netloc), ("file", ""), match.group(1))
        guide = urllib.parse.unquote(address.path)
        self.assertTrue(os.path.isfile(guide), guide + " does not exist")
        with open(guide, encoding="utf-8") as installed, open(GUIDE_SOURCE, encoding="utf-8") as source:
            guide_text = installed.read()
            docdir = os.path.dirname(guide)
            expected = source.read().replace("@VEXLOR_DOCDIR@", docdir)
            self.assertEqual(guide_text, expected, "the installed guide is this tree's, with its installed paths")
        # The guide explains every CURL code the report records.
        for code in re.findall(r"CURLCode : (\d+)", json_text):
            self.assertRegex(guide_text, r"(?m)^\| (\d+, )*%s(, \d+)* \|" % code, "CURL code " + code)

    def test_error_texts_are_escaped_in_json_and_on_one_line_in_text(self):
        _, json_text, report_text = self.run_scenario((), "200", RUNNING, [failing_pkgutil])
        self.assertIn(r'"DiagnosticChecks":"say \"hi\" C:\\agent\\pkg\nnext line"', json_text)
        self.assertNotIn("\n", json_text)
        self.assertIn('\n\tDiagnosticChecks : say "hi" C:\\agent\\pkg\\nnext line\n', report_text)


class Masking(unittest.TestCase):
    """The masks touch only what differs from run to run."""

    def test_text_masks_times_ports_and_stamps_and_sorts_module_blocks(self):
        text = ("Overall Health :Health GOOD\n\nAgent Communication Details :\n\n    Last CAPI : 2024-05-01T09:15:02.000Z\n"
                "\t\tURL : https://127.0.0.1:40123/status\n\nModules :\n\n"
                "\n    Name : VM\n    Last Scan Time : 2024-05-01T09:15:02.000Z\n    Next Scan Time : \n"
                "\n    Name : PC\n    Enabled : False\n"
                "\n    Name : Patch Management\n    Enabled : True\n"
                "\n\nDetailed Report Location : /x/VexlorHealthCheckResult_2024-05-01T09:15:02Z.json\n\n")
        self.assertEqual(mask_text(text), (
            "Overall Health :Health GOOD\n\nAgent Communication Details :\n\n    Last CAPI : <masked>\n"
            "\t\tURL : https://127.0.0.1:<port>/status\n\nModules :\n\n"
            "\n    Name : PC\n    Enabled : False\n"
            "\n    Name : VM\n    Last Scan Time : <masked>\n    Next Scan Time : \n"
            "\n    Name : Patch Management\n    Enabled : True\n"
            "\n\nDetailed Report Location : /x/VexlorHealthCheckResult_<stamp>.json\n\n"))


if __name__ == "__main__":
    unittest.main()
