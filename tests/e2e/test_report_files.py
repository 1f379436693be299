"""The report files: written under a fresh name and renamed, never through a planted name,
never cut off, always valid UTF-8; a full disk or a killed run leaves no partial report; a run
right after another keeps its reports."""

import json
import time
import unittest

from vexlor_e2e import CONF_FILE, LOG_DIR, WORKING_DIR, ScenarioTestCase
from vexlor_e2e.sample_agent import ACTIVATION_ID

PREFIX = "VexlorHealthCheckResult_"
TEMP_PREFIX = ".vexlor-healthcheck-tmp-"
OUTSIDE = "/Library/Outside"


def report_names(seconds):
    """The report names of runs started in each of the given seconds since the epoch."""
    stamps = [time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(second)) for second in seconds]
    return [PREFIX + stamp + ext for stamp in stamps for ext in (".json", ".txt")]


def report_line(name):
    kind = "detail" if name.endswith(".json") else "concise"
    return "Error: The %s report %s/%s could not be written: " % (kind, WORKING_DIR, name)


class PlantedNames(ScenarioTestCase):

    def test_links_and_fifos_at_the_coming_report_names_are_left_as_they_are(self):
        scenario = self.standard_scenario()
        agent = scenario.agent
        agent.write(OUTSIDE + "/target", "precious", mode=0o644).write(OUTSIDE + "/hard", "precious too", mode=0o644)
        # Every name of the next ten seconds is taken, in turn by each kind of entry.
        planted = {}
        for index, name in enumerate(report_names(range(int(time.time()), int(time.time()) + 10))):
            kind = ("link", "hard link", "fifo", "dangling link")[index % 4]
            path = WORKING_DIR + "/" + name
            if kind == "link":
                agent.symlink(path, OUTSIDE + "/target")
            elif kind == "hard link":
                agent.hardlink(path, OUTSIDE + "/hard")
            elif kind == "fifo":
                agent.mkdir(WORKING_DIR).fifo(path)
            else:
                agent.symlink(path, OUTSIDE + "/new-%d" % index)
            planted[name] = {"link": "link", "dangling link": "link", "hard link": "file", "fifo": "fifo"}[kind]
        scenario.collect_tree(OUTSIDE).collect_file(OUTSIDE + "/target").collect_file(OUTSIDE + "/hard")
        scenario.timeout = 60
        result = scenario.run()
        self.assertRan(result)

        self.assertEqual(result.file(OUTSIDE + "/target"), "precious")
        self.assertEqual(result.file(OUTSIDE + "/hard"), "precious too")
        self.assertEqual({name: entry["mode"] for name, entry in result.tree(OUTSIDE).items()},
                         {"target": 0o644, "hard": 0o644}, "no dangling link's target was created")
        tree = result.tree()
        for name, kind in planted.items():
            self.assertEqual(tree[name]["type"], kind, name)
        refused = [line for line in result.stderr_lines if line.endswith("could not be written: File exists")]
        self.assertEqual(len(refused), 2, result.describe() + "\n(a run slower than ten seconds to start?)")
        for line in refused:
            name = line.split(WORKING_DIR + "/", 1)[1].split(" could not", 1)[0]
            self.assertIn(name, planted)
            self.assertEqual(line, report_line(name) + "File exists")
        self.assertEqual([name for name in tree if name.startswith(TEMP_PREFIX)], [])


class BackToBack(ScenarioTestCase):

    def test_runs_one_right_after_another_each_keep_both_reports(self):
        runs = 8
        scenario = self.standard_scenario().successive_runs(runs)
        scenario.timeout = 240
        result = scenario.run()
        self.assertRan(result)
        for index, run in enumerate(result.others + [{"exit_code": result.exit_code, "stderr": result.stderr}]):
            self.assertEqual(run["exit_code"], 0, "run %d" % index)
            self.assertNotIn("could not be written", run["stderr"], "run %d" % index)
        names = sorted(name for name in result.listing() if name.startswith(PREFIX))
        self.assertEqual(len(names), 2 * runs, names)
        self.assertEqual(len({name.rsplit(".", 1)[0] for name in names if name.endswith(".json")}), runs)


class FullDisk(ScenarioTestCase):

    def test_reports_that_do_not_fit_are_removed_and_named_on_stderr(self):
        scenario = self.standard_scenario()
        work = "/Library/Tiny/localhealthcheck"
        scenario.mount_tmpfs("/Library/Tiny", 1024 * 1024)
        # The disk fills once the working copy is made; pkgutil holds the run before the reports.
        scenario.agent.conf(LogFileDir="/Library/Tiny").stub_script("pkgutil", "sleep 2\nexit 1\n")
        scenario.step("wait_path", path=work + "/Config.db").step("sleep", seconds=0.3)
        scenario.step("fill", path="/Library/Tiny/filler")
        scenario.working_dir(work)
        result = scenario.run()
        self.assertRan(result)
        self.assertTrue(result.events[2]["ok"], "the file system did not fill")
        self.assertEqual([name for name in result.listing(work) if name.startswith((PREFIX, TEMP_PREFIX))], [],
                         "no partial report and no temporary file left")
        errors = [line for line in result.stderr_lines if line.startswith("Error: The ")]
        self.assertEqual(len(errors), 2, result.describe())
        self.assertRegex(errors[0], r"^Error: The detail report %s/%s.*\.json could not be written: "
                         r"No space left on device$" % (work, PREFIX))
        self.assertRegex(errors[1], r"^Error: The concise report %s/%s.*\.txt could not be written: "
                         r"No space left on device$" % (work, PREFIX))
        for error in errors:
            step = result.stderr_lines[result.stderr_lines.index(error) + 1]
            self.assertRegex(step, r"^Next step: free at least [1-9][0-9]* KiB in %s \(`df -h %s` shows what is free\), "
                             r"then run again$" % (work, work))
        lines = result.log_lines()
        self.assertTrue(any(line.startswith("Error Failed to open file " + work) and
                            line.endswith("error :No space left on device") for line in lines), lines)
        self.assertIn("Information Completed with the concise text report", lines)
        self.assertNotIn("Overall Health :", result.stdout, "no console summary without its report")


class KilledRuns(ScenarioTestCase):

    def test_leftover_temporary_files_are_removed_and_never_counted_or_announced(self):
        scenario = self.standard_scenario()
        base = int(time.time()) - 100000
        for age in range(21):
            scenario.agent.write(WORKING_DIR + "/%s%03d.json" % (PREFIX, age), "{}", mtime=base - age)
        for suffix in ("0123456789abcdef", "fedcba9876543210"):
            scenario.agent.write(WORKING_DIR + "/" + TEMP_PREFIX + suffix, '{"OverallHealth":"Heal', mtime=base + 50)
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual([name for name in result.listing() if name.startswith(TEMP_PREFIX)], [])
        self.assertNotIn("Removing file", result.stdout, "21 result files: nothing to prune")
        self.assertNotIn(TEMP_PREFIX, result.stdout)
        self.assertEqual(len([name for name in result.listing() if name.startswith(PREFIX)]), 23)

    def test_a_signal_while_a_large_report_is_written_leaves_no_cut_off_report(self):
        for signal_name in ("SIGINT", "SIGHUP"):
            with self.subTest(signal_name):
                # The signal is sent as soon as a temporary file appears; a busy machine may let
                # the run finish first, so it is tried until one run is caught mid-write.
                for _ in range(5):
                    result = self.run_killed_while_writing(signal_name)
                    if any(name.startswith(TEMP_PREFIX) for name in result.listing()):
                        break
                else:
                    self.fail("no run was caught while writing a report")

    def run_killed_while_writing(self, signal_name):
        scenario = self.standard_scenario()
        # A customer id of three megabytes makes the detail report as large.
        scenario.agent.conf(CustomerId="c" * (3 * 1024 * 1024))
        scenario.step("wait_prefix", directory=WORKING_DIR, prefix=TEMP_PREFIX)
        scenario.step("signal", signal=signal_name)
        result = scenario.run()
        self.assertFalse(result.timed_out)
        for name, text in result.reports().items():
            if name.endswith(".json"):
                self.assertEqual(len(json.loads(text)["CustomerID"]), 3 * 1024 * 1024, name)
            else:
                self.assertTrue(text.endswith("\n\n"), name)
        return result


class Encoding(ScenarioTestCase):

    def test_bytes_that_are_not_utf8_become_replacement_characters_in_both_reports(self):
        scenario = self.standard_scenario()
        scenario.agent.write(CONF_FILE, b"CustomerId=c\xc3\x28\nActivationId=" + ACTIVATION_ID.encode() +
                             b"\xff\nLogLevel=5\nSudoUser=root\n")
        result = scenario.run()
        self.assertRan(result)
        reports = result.reports()
        self.assertEqual(len(reports), 2)
        self.assertEqual(result.not_utf8, [])
        detail = self.detail_report(result)
        self.assertEqual(detail["CustomerID"], "c\ufffd(")
        self.assertEqual(detail["ActivationID"], ACTIVATION_ID + "\ufffd")


class Modes(ScenarioTestCase):

    def test_working_directory_and_reports_are_root_s_and_owner_only(self):
        scenario = self.standard_scenario()
        scenario.agent.remove(WORKING_DIR)
        result = scenario.run()
        self.assertRan(result)
        entries = result.tree(LOG_DIR)
        self.assertEqual((entries["localhealthcheck"]["mode"], entries["localhealthcheck"]["uid"]), (0o700, 0))
        reports = {name: entry for name, entry in result.tree().items() if name.startswith(PREFIX)}
        self.assertEqual(len(reports), 2)
        for name, entry in reports.items():
            self.assertEqual((entry["type"], entry["mode"], entry["uid"]), ("file", 0o600, 0), name)


if __name__ == "__main__":
    unittest.main()
