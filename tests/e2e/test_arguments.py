"""The single optional argument: accepted words, rejected texts and exit statuses."""

import unittest

from vexlor_e2e import LOG_DIR, WORKING_DIR, ScenarioTestCase

USAGE = ["Usage: vexlor-healthcheck @ARG1:optional",
         "@ARG1:RunPatchHealthChecks        runPatch  || NO :default"]


class Arguments(ScenarioTestCase):

    def test_rejected_arguments_print_usage_and_exit_1_before_anything_runs(self):
        cases = [
            ("lower-case no", ["no"]),
            ("letter case of runPatch", ["RunPatch"]),
            ("trailing blank", ["NO "]),
            ("leading blank", [" runPatch"]),
            ("empty", [""]),
            ("other word with a second argument", ["yes", "runPatch"]),
        ]
        for what, args in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                result = scenario.run(*args)
                self.assertRan(result, exit_code=1)
                self.assertEqual(result.stderr, 'Error: Specified argument %s must be "runPatch" for '
                                 "running health check for patch module \n"
                                 "Next step: run it with no argument, or with runPatch to check the patch module as "
                                 "well: sudo vexlor-healthcheck runPatch\n" % args[0])
                self.assertEqual(result.stdout_lines, USAGE)
                self.assertEqual(result.syslog, [])
                self.assertNotIn("localhealthcheck", result.listing(LOG_DIR),
                                 "nothing may run after a rejected argument")

    def test_accepted_arguments_run_and_exit_0(self):
        for args in ([], ["NO"], ["runPatch"], ["runPatch", "ignored"], ["NO", "--help"]):
            with self.subTest(args=args):
                result = self.standard_scenario().run(*args)
                self.assertRan(result, exit_code=0)
                self.assertNotIn("Usage:", result.stdout)
                self.assertIn("Config.db", result.listing(WORKING_DIR))


if __name__ == "__main__":
    unittest.main()
