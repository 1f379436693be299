"""Pruning of the working directory: the newest entries stay, links are never followed, any
depth goes, the working copy's own files go with it."""

import time
import unittest

from vexlor_e2e import AGENT_DB, DATA_DIR, LOG_CONFIG_FILE, WORKING_DIR, ScenarioTestCase

BASE_TIME = int(time.time()) - 100000


def result_name(age):
    return "VexlorHealthCheckResult_%03d.json" % age


class Cleanup(ScenarioTestCase):

    def test_keeps_the_21_newest_entries_and_announces_each_deletion(self):
        scenario = self.standard_scenario()
        for age in range(25):
            scenario.agent.write(WORKING_DIR + "/" + result_name(age), "{}", mtime=BASE_TIME - age * 60)
        scenario.agent.write(WORKING_DIR + "/Config.db", "stale copy", mtime=BASE_TIME - 10 ** 6)
        result = scenario.run()
        self.assertRan(result)
        removed = ["Removing file%s/%s" % (WORKING_DIR, result_name(age)) for age in (24, 23, 22, 21)]
        self.assertEqual([line for line in result.stdout_lines if line.startswith("Removing")], removed)
        created = {result_name(age) for age in range(25)}
        self.assertEqual([name for name in result.listing() if name in created],
                         sorted(result_name(age) for age in range(21)))
        self.assertIn("Config.db", result.listing(), "the fresh copy made after the clean-up")

    def test_twenty_entries_are_left_alone(self):
        scenario = self.standard_scenario()
        for age in range(20):
            scenario.agent.write(WORKING_DIR + "/" + result_name(age), "{}", mtime=BASE_TIME - age)
        result = scenario.run()
        self.assertRan(result)
        self.assertNotIn("Removing", result.stdout)
        created = {result_name(age) for age in range(20)}
        self.assertEqual(created - set(result.listing()), set())

    def test_links_are_removed_as_links_and_never_followed(self):
        scenario = self.standard_scenario()
        agent = scenario.agent
        agent.write("/etc/vexlor-e2e-marker/keep.txt", "keep")
        agent.write("/Library/Outside/keep.txt", "keep")
        for age in range(21):
            agent.write(WORKING_DIR + "/" + result_name(age), "{}", mtime=BASE_TIME - age)
        old = BASE_TIME - 10 ** 5
        agent.symlink(WORKING_DIR + "/data-link", DATA_DIR, mtime=old)
        agent.symlink(WORKING_DIR + "/etc-link", "/etc/vexlor-e2e-marker", mtime=old - 1)
        agent.symlink(WORKING_DIR + "/up-link", "..", mtime=old - 2)
        agent.symlink(WORKING_DIR + "/dangling-link", "/Library/Nothing", mtime=old - 3)
        agent.mkdir(WORKING_DIR + "/olddir")
        agent.symlink(WORKING_DIR + "/olddir/inner", "/Library/Outside")
        agent.set_mtime(WORKING_DIR + "/olddir", old - 4)
        # The working copy's own name a link to the agent's live database.
        agent.symlink(WORKING_DIR + "/Config.db", AGENT_DB)
        scenario.collect_tree(DATA_DIR).collect_tree("/Library/Outside").collect_tree("/etc/vexlor-e2e-marker")
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual(result.listing(DATA_DIR), ["Config.db"], "the agent database survived")
        self.assertEqual(result.tree(DATA_DIR)["Config.db"]["type"], "file")
        self.assertEqual(result.listing("/Library/Outside"), ["keep.txt"])
        self.assertEqual(result.listing("/etc/vexlor-e2e-marker"), ["keep.txt"])
        for name in ("data-link", "etc-link", "up-link", "dangling-link", "olddir"):
            self.assertNotIn(name, result.listing())
        self.assertEqual({result_name(age) for age in range(21)} - set(result.listing()), set())
        self.assertEqual(result.tree()["Config.db"]["type"], "file", "a fresh copy, not the link")
        self.assertEqual(len([line for line in result.stdout_lines if line.startswith("Removing")]), 5)

    def test_working_directory_that_is_a_link_is_not_pruned(self):
        scenario = self.standard_scenario()
        for index in range(30):
            scenario.agent.write("/Library/Elsewhere/file%02d" % index, "keep", mtime=BASE_TIME - index)
        scenario.agent.symlink(WORKING_DIR, "/Library/Elsewhere")
        scenario.collect_tree("/Library/Elsewhere")
        result = scenario.run()
        self.assertRan(result)
        self.assertNotIn("Removing", result.stdout)
        self.assertEqual(len(result.listing("/Library/Elsewhere")), 30)

    def test_files_beside_the_working_copy_go_with_it_and_are_not_counted(self):
        scenario = self.standard_scenario()
        for age in range(21):
            scenario.agent.write(WORKING_DIR + "/" + result_name(age), "{}", mtime=BASE_TIME - age)
        for suffix in ("-journal", "-wal", "-shm"):  # newer than every result file
            scenario.agent.write(WORKING_DIR + "/Config.db" + suffix, "left over", mtime=BASE_TIME + 60)
        result = scenario.run()
        self.assertRan(result)
        self.assertNotIn("Removing", result.stdout)
        self.assertEqual({result_name(age) for age in range(21)} - set(result.listing()), set())
        self.assertEqual([name for name in result.listing() if name.startswith("Config.db-")], [])

    def test_an_administrators_files_named_like_the_copy_are_entries_like_any_other(self):
        scenario = self.standard_scenario()
        agent = scenario.agent
        agent.write(WORKING_DIR + "/Config.db.bak", "backup", mtime=BASE_TIME)
        agent.write(WORKING_DIR + "/Config.db-old", "old", mtime=BASE_TIME)
        agent.write(WORKING_DIR + "/Config.db-archive/support.tar", "tar")
        agent.set_mtime(WORKING_DIR + "/Config.db-archive", BASE_TIME)
        result = scenario.run()
        self.assertRan(result)
        self.assertNotIn("Removing", result.stdout)
        for name in ("Config.db.bak", "Config.db-old", "Config.db-archive"):
            self.assertIn(name, result.listing(), result.describe())
        self.assertIn("Config.db-archive/support.tar", result.tree())

    def test_an_old_directory_goes_whatever_its_depth(self):
        scenario = self.standard_scenario()
        agent = scenario.agent
        agent.write("/Library/Outside/keep.txt", "keep")
        for age in range(21):
            agent.write(WORKING_DIR + "/" + result_name(age), "{}", mtime=BASE_TIME - age)
        deepest = WORKING_DIR + "/olddir" + "/d" * 100
        agent.write(deepest + "/file", "x").symlink(deepest + "/outside", "/Library/Outside")
        agent.set_mtime(WORKING_DIR + "/olddir", BASE_TIME - 10 ** 5)
        scenario.collect_tree("/Library/Outside")
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual([line for line in result.stdout_lines if line.startswith("Removing")],
                         ["Removing file%s/olddir" % WORKING_DIR])
        self.assertNotIn("olddir", result.listing())
        self.assertEqual(result.listing("/Library/Outside"), ["keep.txt"])

    def test_a_run_without_its_log_configuration_still_prunes(self):
        cases = [
            ("missing", lambda agent: agent.remove(LOG_CONFIG_FILE), "Error: Log config file : ", 2),
            ("invalid", lambda agent: agent.log_config(
                "logging.loggers.root.channel = c\nlogging.channels.c.class = NoSuchChannel\n"),
             "Error: The log config is invalid", 3),
        ]
        for what, spoil, line, stderr_lines in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                for age in range(25):
                    scenario.agent.write(WORKING_DIR + "/" + result_name(age), "{}", mtime=BASE_TIME - age)
                spoil(scenario.agent)
                result = scenario.run()
                self.assertRan(result)
                self.assertEqual(len(result.stderr_lines), stderr_lines, result.describe())
                self.assertTrue(result.stderr_lines[0].startswith(line), result.describe())
                self.assertTrue(result.stderr_lines[-1].startswith("Next step: "), result.describe())
                self.assertEqual([line for line in result.stdout_lines if line.startswith("Removing")],
                                 ["Removing file%s/%s" % (WORKING_DIR, result_name(age)) for age in (24, 23, 22, 21)])
                self.assertEqual(len(result.listing()), 21)


if __name__ == "__main__":
    unittest.main()
