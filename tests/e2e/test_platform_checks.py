"""The checks that look at the platform: the agent's processes (running or stopped, CPU
time, memory), the code signatures of its files, and the patch module. The agent's
executable is a copy of a host program started inside the namespace; pgrep and file are
stubs answering as the target's utilities do, except in the run on the host's own."""

import functools
import json
import os
import re
import subprocess
import tempfile
import time
import unittest

from vexlor_e2e import ScenarioTestCase
from vexlor_e2e.paths import AGENT_EXECUTABLE, AGENT_ROOT, INSTALL_PATH, TOOL_LOG_FILE
from vexlor_e2e.sample_agent import default_settings

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FILE_STUB = os.path.join(REPO_ROOT, "tests", "stubs", "file")
APP_TOOLS = AGENT_ROOT + "/AppTools"
CATALOG = AGENT_ROOT + "/Data/patchmanagement/prerequisite"
ANCHORS = "/etc/codesign/anchors.pem"
TEAM = "TX4KD9WM2P"
NO_PROCESS_STATUS = "Failed to check running macos process status\n"

PGREP_ANSWER = AGENT_ROOT + "/Logs/pgrep-x.out"

# pgrep as the target answers "-x NAME": every process whose full name is NAME (the
# host's pgrep compares only the first 15 characters), its answer also kept in
# PGREP_ANSWER; other uses go to the host's pgrep.
PGREP_STUB = r'''if [ "$1" = "-x" ]; then
  for dir in /proc/[0-9]*; do
    exe=$(readlink "$dir/exe" 2>/dev/null) || continue
    [ "${exe##*/}" = "$2" ] && echo "${dir#/proc/}"
  done | sort -n | tee "%s" | grep . && exit 0
  exit 1
fi
exec /usr/bin/pgrep "$@"
''' % PGREP_ANSWER

# The agent: a copy of bash under the agent's name that spends some CPU time, then waits.
AGENT_SCRIPT = "for ((i = 0; i < 100000; i++)); do :; done; while :; do sleep 1; done"


def log_text(result):
    return result.file(TOOL_LOG_FILE) or ""


def copy_program(agent, path, source="/bin/sleep"):
    """A copy of a host program at path inside the namespace."""
    with open(source, "rb") as original:
        agent.write(path, original.read(), mode=0o755)
    return agent


def start_busy_agent(scenario):
    """The agent's executable, a copy of bash that spends CPU time and then waits, running."""
    copy_program(scenario.agent, AGENT_EXECUTABLE, source="/bin/bash")
    scenario.start_process(AGENT_EXECUTABLE, "-c", AGENT_SCRIPT)
    return scenario


def with_stub_utilities(scenario):
    with open(FILE_STUB) as stub:
        scenario.agent.stub_script("file", stub.read().split("\n", 1)[1])
    scenario.agent.stub_script("pgrep", PGREP_STUB)
    return scenario


@functools.lru_cache(maxsize=None)
def code_signing_pki():
    """A code-signing root and two signing identities (the maker's team and another), made
    with the openssl command line once: {name: (cert PEM, key PEM)}."""
    made = {}
    with tempfile.TemporaryDirectory(prefix="vexlor-e2e-codesign-") as work:
        def run(*args):
            subprocess.run(["openssl"] + list(args), check=True, cwd=work,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "root.key", "-out", "root.crt", "-days", "30", "-subj", "/O=Test Maker/CN=Code Signing Root",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
        for name, unit in (("team", TEAM), ("other", "ZZ9OTHER00")):
            run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/O=Test Maker/OU=%s/CN=Developer ID Application: Test (%s)" % (unit, unit))
            run("x509", "-req", "-in", name + ".csr", "-CA", "root.crt", "-CAkey", "root.key",
                "-CAcreateserial", "-days", "30", "-out", name + ".crt")
        for name in ("root", "team", "other"):
            with open(os.path.join(work, name + ".crt")) as c, open(os.path.join(work, name + ".key")) as k:
                made[name] = (c.read(), k.read())
    return made


def signature(content, signer):
    """A detached DER CMS signature of content by the named identity."""
    cert, key = code_signing_pki()[signer]
    with tempfile.TemporaryDirectory(prefix="vexlor-e2e-sign-") as work:
        for name, text in (("data", content), ("signer.crt", cert), ("signer.key", key)):
            with open(os.path.join(work, name), "wb") as out:
                out.write(text if isinstance(text, bytes) else text.encode())
        subprocess.run(["openssl", "cms", "-sign", "-binary", "-in", "data", "-signer", "signer.crt",
                        "-inkey", "signer.key", "-outform", "DER", "-out", "data.p7s"],
                       check=True, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(os.path.join(work, "data.p7s"), "rb") as f:
            return f.read()


def signed_library(agent, path, signer, content=b"\xcf\xfa\xed\xfe library code"):
    agent.write(path, content)
    if signer is not None:
        agent.write(path + ".p7s", signature(content, signer))


def report_member(result, key):
    """The first value of a member named key anywhere in the JSON detail report, or None
    (also while no report is written)."""
    def find(node):
        if isinstance(node, dict):
            if key in node:
                return node[key]
            node = list(node.values())
        if isinstance(node, list):
            for item in node:
                found = find(item)
                if found is not None:
                    return found
        return None
    for name, text in result.reports().items():
        if name.endswith(".json") and text:
            return find(json.loads(text))
    return None


def error_codes(result, code):
    """The JSON report's error records with the given code."""
    return [error for error in report_member(result, "ErrorMessages") or [] if error["ErrorCode"] == code]


class AgentProcesses(ScenarioTestCase):

    def test_running_agent_is_measured_and_its_executables_told_apart(self):
        scenario = start_busy_agent(with_stub_utilities(self.standard_scenario()))
        agent = scenario.agent.log_config(level="trace")
        stopped_tool = APP_TOOLS + "/helpers/vexlor-helper"
        copy_program(agent, stopped_tool)
        agent.write(INSTALL_PATH + "/Contents/MacOS/vexlor-cloud-agent.sh", "#!/bin/sh\n", mode=0o755)
        scenario.collect_file(PGREP_ANSWER)
        result = scenario.run()
        self.assertRan(result)
        self.assertNotIn(NO_PROCESS_STATUS, result.stderr)
        agent_pid = int(result.file(PGREP_ANSWER).split()[0])
        log = log_text(result)
        self.assertIn('ExecuteCommand: pgrep -x "vexlor-cloud-agent"', log)
        usage = re.search(r"CPU usage for PID (\d+): ([0-9.e+-]+) ms", log)
        self.assertIsNotNone(usage, log)
        self.assertEqual(int(usage.group(1)), agent_pid)
        self.assertGreater(float(usage.group(2)), 0.0)
        self.assertNotIn("Failed to get CPU usage", log)
        self.assertEqual(self.present_status(result), {AGENT_EXECUTABLE: "Running", stopped_tool: "Stopped"})
        memory = report_member(result, "RAMUsageInMB")
        self.assertGreater(memory["Resident Set Size"], 0)
        self.assertGreaterEqual(memory["Virtual Memory Size"], memory["Resident Set Size"])
        logged = float(usage.group(2))  # six significant digits
        self.assertAlmostEqual(report_member(result, "CPUUsageInMilliseconds"), logged, delta=logged * 1e-5)
        self.assertEqual(error_codes(result, 4) + error_codes(result, 21), [])

    def test_stopped_agent_gives_no_figures(self):
        scenario = with_stub_utilities(self.standard_scenario())
        scenario.agent.log_config(level="trace")
        result = scenario.run()  # the sample agent's executable is installed, not started
        self.assertRan(result)
        log = log_text(result)
        self.assertIn('Executing command: pgrep -x "vexlor-cloud-agent" Error:', log)
        self.assertNotIn("CPU usage for PID", log)
        self.assertNotIn(NO_PROCESS_STATUS, result.stderr, "the table is filled, with Stopped")
        self.assertEqual(self.present_status(result), {AGENT_EXECUTABLE: "Stopped"})
        self.assertEqual(report_member(result, "CPUUsageInMilliseconds"), -1.0)
        self.assertEqual(report_member(result, "RAMUsageInMB"), {"Virtual Memory Size": 0, "Resident Set Size": 0})
        self.assertEqual([e["ErrorDescription"] for e in error_codes(result, 4) + error_codes(result, 21)],
                         ['Getting CPU Usage Executing command: pgrep -x "vexlor-cloud-agent"',
                          "Vexlor Cloud Agent process not found"])

    def test_installation_without_executables_is_reported_on_stderr(self):
        scenario = with_stub_utilities(self.standard_scenario())
        scenario.agent.log_config(level="trace").write(AGENT_EXECUTABLE, "#!/bin/sh\nexec sleep 1\n", mode=0o755)
        result = scenario.run()  # the bundle holds only a shell script
        self.assertRan(result)
        self.assertIn(NO_PROCESS_STATUS, result.stderr)
        log = log_text(result)
        self.assertIn("macOS binary path does not exist or is not a directory: " + APP_TOOLS, log)
        self.assertIn("No binaries found in valid folder paths location", log)
        self.assertEqual(self.present_status(result), {})

    def test_link_loops_in_the_agent_folders_end_the_search(self):
        scenario = with_stub_utilities(self.standard_scenario())
        agent = scenario.agent.log_config(level="trace")
        copy_program(agent, APP_TOOLS + "/a/b/tool")
        for name, target in (("a/b/up", ".."), ("a/self", "."), ("a/b/l1", "../.."), ("a/b/l2", "../..")):
            agent.symlink(APP_TOOLS + "/" + name, target)
        agent.symlink(INSTALL_PATH + "/Contents/MacOS/tools", APP_TOOLS)
        scenario.timeout = 60
        started = time.monotonic()
        result = scenario.run()
        self.assertRan(result)
        self.assertLess(time.monotonic() - started, 60)
        self.assertNotIn(NO_PROCESS_STATUS, result.stderr)

    def test_a_diamond_of_links_in_the_bundle_leaves_the_tool_folder_its_own_search(self):
        """Two links to the next level, eighteen levels deep (2^18 paths to the bottom), and a
        link to a folder elsewhere in the bundle: the run ends in seconds, lists the running
        helper of AppTools, and the helper reached through the bundle's link."""
        scenario = with_stub_utilities(self.standard_scenario())
        agent = scenario.agent.log_config(level="trace")
        macos = INSTALL_PATH + "/Contents/MacOS"
        for level in range(18):
            for name in ("a", "b"):
                agent.symlink("%s/level%d/%s" % (macos, level, name), "../level%d" % (level + 1))
        copy_program(agent, macos + "/level18/deep-tool")
        copy_program(agent, INSTALL_PATH + "/Contents/Helpers/bundled-helper")
        agent.symlink(macos + "/helpers", "../Helpers")
        helper = APP_TOOLS + "/vexlor-helper"
        copy_program(agent, helper)
        scenario.start_process(helper, "3600")
        scenario.timeout = 120
        started = time.monotonic()
        result = scenario.run()
        self.assertRan(result)
        self.assertLess(time.monotonic() - started, 30)
        status = self.present_status(result)
        self.assertEqual(status.get(helper), "Running")
        for path in (macos + "/level18/deep-tool", macos + "/level17/a/deep-tool",
                     INSTALL_PATH + "/Contents/Helpers/bundled-helper", macos + "/helpers/bundled-helper"):
            self.assertEqual(status.get(path), "Stopped", path)
        self.assertLess(len(status), 40)
        self.assertNotIn("too many entries", log_text(result))

    def test_host_utilities_answer_differently(self):
        """A live run on this host's own pgrep and file: pgrep -x never matches a name longer
        than 15 characters, and file describes ELF programs, never Mach-O ones."""
        scenario = start_busy_agent(self.standard_scenario())
        scenario.agent.log_config(level="trace")
        result = scenario.run()
        self.assertRan(result)
        log = log_text(result)
        self.assertIn('Executing command: pgrep -x "vexlor-cloud-agent" Error:', log)
        self.assertIn("15 characters", log)
        self.assertIn(NO_PROCESS_STATUS, result.stderr)
        self.assertEqual(report_member(result, "CPUUsageInMilliseconds"), -1.0)
        self.assertGreater(report_member(result, "RAMUsageInMB")["Resident Set Size"], 0,
                           "the process table finds the agent by its full name all the same")

    def present_status(self, result):
        """The JSON report's "Present Status" as {path: state}, once reports are written; else {}."""
        entries = report_member(result, "Present Status") or []
        return {entry["Name"]: entry["State"] for entry in entries}


class AgentCodeSignature(ScenarioTestCase):

    def test_application_folder_signatures_in_the_report(self):
        scenario = self.standard_scenario()
        agent = scenario.agent
        agent.write(ANCHORS, code_signing_pki()["root"][0])
        frameworks = INSTALL_PATH + "/Contents/Frameworks"
        signed_library(agent, frameworks + "/libcore.dylib", "team")
        signed_library(agent, frameworks + "/libplugin.dylib", "other")
        agent.symlink(frameworks + "/libcore-link.dylib", "libcore.dylib")
        result = scenario.run()
        self.assertRan(result)
        results = {entry["Path"]: (entry["Valid"], entry["Error"])
                   for entry in report_member(result, "AgentCodeSignature")}
        self.assertEqual(results, {
            frameworks + "/libcore.dylib": ("YES", ""),
            frameworks + "/libplugin.dylib": (
                "NO", "SecStaticCodeCheckValidity failed: code failed to satisfy specified code requirement(s)"),
        })
        self.assertEqual([(e["Severity"], e["ErrorDescription"], e["DiagnosticChecks"]) for e in error_codes(result, 24)],
                         [("HIGH", "Failed to validate libraries in the Vexlor application folder.",
                           frameworks + "/libplugin.dylib")])

    def test_certificate_file_problems_in_the_report(self):
        cases = [("empty", ""), ("binary", "\x00\x01\xff" * 50),
                 ("truncated PEM", code_signing_pki()["root"][0][:300])]
        for what, content in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                scenario.agent.ca_certificate(pem=content)
                result = scenario.run()
                self.assertRan(result)
                self.assertEqual([(e["ErrorDescription"], e["DiagnosticChecks"]) for e in error_codes(result, 8)],
                                 [("Failed to read certificate", "Unable to read .crt file")])


class PatchModule(ScenarioTestCase):

    def patch_scenario(self, catalog_days_ago=2):
        scenario = self.standard_scenario()
        agent = scenario.agent.log_config(level="trace")
        agent.write(ANCHORS, code_signing_pki()["root"][0])
        signed_library(agent, CATALOG + "/good.dylib", "team")
        signed_library(agent, CATALOG + "/Helpers/helper.bundle", "team")
        agent.write(CATALOG + "/readme.txt", "not code")
        agent.set_mtime(CATALOG, time.time() - catalog_days_ago * 86400)
        return scenario

    def test_signed_fresh_catalogue(self):
        scenario = self.patch_scenario()
        result = scenario.run("runPatch")
        self.assertRan(result)
        log = log_text(result)
        self.assertIn("[Patch Health Check]: Patch module status: 1", log)
        self.assertRegex(log, r"\[Patch Health Check\] Catalog is up to date \(2(\.0\d*)? days old\)")
        self.assertEqual(log.count("[Patch Health Check]: Code signature verification valid : 1"), 2, log)
        self.assertNotIn("Code signature verification failed for", log)

    def test_unsigned_tampered_and_other_team_code_fails_with_readable_texts(self):
        scenario = self.patch_scenario(catalog_days_ago=20)
        agent = scenario.agent
        signed_library(agent, CATALOG + "/unsigned.dylib", None)
        signed_library(agent, CATALOG + "/other.dylib", "other")
        signed_library(agent, CATALOG + "/tampered.dylib", "team")
        agent.write(CATALOG + "/tampered.dylib", b"patched afterwards")
        agent.set_mtime(CATALOG, time.time() - 20 * 86400)
        result = scenario.run("runPatch")
        self.assertRan(result)
        log = log_text(result)
        self.assertRegex(log, r"\[Patch Health Check\] Catalog is STALE \(20(\.0\d*)? days old\)")
        failed = "[Patch Health Check]: Code signature verification failed for: %s/%s - SecStaticCodeCheckValidity failed: %s"
        self.assertIn(failed % (CATALOG, "unsigned.dylib", "code object is not signed at all"), log)
        self.assertIn(failed % (CATALOG, "other.dylib", "code failed to satisfy specified code requirement(s)"), log)
        self.assertIn(failed % (CATALOG, "tampered.dylib",
                                "invalid signature (code or signature have been modified)"), log)
        self.assertEqual(log.count("Code signature verification valid : 1"), 2, log)

    def test_anchor_missing_from_the_system_store(self):
        scenario = self.patch_scenario()
        scenario.agent.remove(ANCHORS)
        result = scenario.run("runPatch")
        self.assertRan(result)
        self.assertIn("code failed to satisfy specified code requirement(s)", log_text(result))

    def test_patch_module_disabled_or_not_asked_for(self):
        settings = [row for row in default_settings() if row[:2] != (8, 1)] + [(8, 1, "0")]
        scenario = self.patch_scenario()
        scenario.agent.config_db(settings=settings)
        result = scenario.run("runPatch")
        self.assertRan(result)
        log = log_text(result)
        self.assertIn("[Patch Health Check]: Patch module disabled in DB.", log)
        self.assertIn("[Patch Health Check]: Patch module is not enabled: 0", log)
        self.assertNotIn("Catalog is", log)

        result = self.patch_scenario().run("NO")
        self.assertRan(result)
        self.assertNotIn("[Patch Health Check]", log_text(result))


if __name__ == "__main__":
    unittest.main()
