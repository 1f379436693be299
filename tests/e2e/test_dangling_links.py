"""Links that lead nowhere in the folders whose code signatures are checked (the agent's
application folder, and with "runPatch" the patch module's catalogue): each is logged and
skipped like any other link, and the walk goes on to the files after it."""

import time
import unittest

from vexlor_e2e import ScenarioTestCase
from vexlor_e2e.paths import INSTALL_PATH, TOOL_LOG_FILE
from test_platform_checks import ANCHORS, CATALOG, code_signing_pki, signed_library

SKIP_LINE = "[Health Check]: Skipping symlink file: "
# (name, link target): a missing file, a missing directory, a link to itself
TARGETS = [("missing file", "gone.dylib"), ("missing directory", "Gone.framework"), ("itself", "zz-dangling.dylib")]


class DanglingLinks(ScenarioTestCase):

    def scenario_with_link(self, folder, target):
        """A healthy installation whose folder holds a signed library before and one after a
        dangling link (in walk order: the link's own folder is listed first)."""
        scenario = self.standard_scenario()
        agent = scenario.agent.log_config(level="trace")
        agent.write(ANCHORS, code_signing_pki()["root"][0])
        signed_library(agent, folder + "/a.dylib", "team")
        signed_library(agent, folder + "/zz-later/b.dylib", "team")
        agent.symlink(folder + "/zz-dangling.dylib", target)
        return scenario

    def test_application_folder(self):
        frameworks = INSTALL_PATH + "/Contents/Frameworks"
        for name, target in TARGETS:
            with self.subTest(name):
                result = self.scenario_with_link(frameworks, target).run()
                self.assertRan(result)
                detail = self.detail_report(result)
                self.assertEqual(sorted(entry["Path"] for entry in detail["AgentCodeSignature"]),
                                 [frameworks + "/a.dylib", frameworks + "/zz-later/b.dylib"])
                self.assertEqual([e for e in detail["ErrorMessages"] if e["ErrorCode"] == 24], [])
                log = result.file(TOOL_LOG_FILE)
                self.assertIn(SKIP_LINE + frameworks + "/zz-dangling.dylib", log)
                self.assertNotIn("POCO exception", log)

    def test_patch_catalogue(self):
        for name, target in TARGETS:
            with self.subTest(name):
                scenario = self.scenario_with_link(CATALOG, target)
                scenario.agent.set_mtime(CATALOG, time.time() - 86400)
                result = scenario.run("runPatch")
                self.assertRan(result)
                patch = next(m for m in self.detail_report(result)["Modules"] if m["Name"] == "Patch Management")
                self.assertEqual(patch["ModuleHealthStatus"], "Health GOOD")
                self.assertEqual(sorted((r["Path"], r["Valid"]) for r in patch["CodeSigningResults"]),
                                 [(CATALOG + "/a.dylib", "YES"), (CATALOG + "/zz-later/b.dylib", "YES")])
                self.assertNotIn("PatchManagementError:", patch)
                self.assertIn(SKIP_LINE + CATALOG + "/zz-dangling.dylib", result.file(TOOL_LOG_FILE))


if __name__ == "__main__":
    unittest.main()
