"""The agent's configuration database: files that are no database or not the agent's end
the run with status 1 and one system-log line; odd values inside keep it going."""

import sqlite3
import unittest

from vexlor_e2e import AGENT_DB, WORKING_DIR, ScenarioTestCase
from vexlor_e2e.sample_agent import default_settings, manifest


def edit_database(agent, *statements):
    """Runs statements on the staged agent database."""
    db = sqlite3.connect(agent.host_path(AGENT_DB))
    try:
        for statement in statements:
            db.execute(statement)
        db.commit()
    finally:
        db.close()


def truncate_database(agent, size):
    with open(agent.host_path(AGENT_DB), "r+b") as db:
        db.truncate(size)


def many_settings():
    return default_settings() + [(100, item, "v" * 200) for item in range(200)]


class BadConfigDb(ScenarioTestCase):

    def test_files_that_cannot_be_read_end_the_run_with_status_1(self):
        cases = [
            ("a text file", lambda agent: agent.write(AGENT_DB, "ActivationId=1\n" + "x" * 8192),
             "file is not a database"),
            ("an empty file", lambda agent: agent.write(AGENT_DB, ""), "no such table: Settings"),
            ("truncated", lambda agent: (agent.config_db(settings=many_settings()),
                                         truncate_database(agent, 4096 + 100)), "malformed"),
            ("no Settings table", lambda agent: edit_database(agent, "DROP TABLE Settings"),
             "no such table: Settings"),
            ("no Manifests table", lambda agent: edit_database(agent, "DROP TABLE Manifests"),
             "no such table: Manifests"),
            ("a word in an integer column",
             lambda agent: edit_database(agent, "INSERT INTO Settings VALUES (209, 'three', 'x')"),
             "column 'Item' of 'Settings' holds a TEXT value where an integer is declared"),
            ("a fraction in a manifest", lambda agent: edit_database(agent, "UPDATE Manifests SET CurrentState = 0.5"),
             "column 'CurrentState' of 'Manifests' holds a REAL value where an integer is declared"),
        ]
        for what, spoil, engine_text in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                spoil(scenario.agent)
                result = scenario.run()
                self.assertRan(result, exit_code=1)
                self.assertEqual(result.syslog_messages, ["Unkown exception from Tool execution"])
                self.assertEqual(result.syslog[0]["priority"], 2, "LOG_CRIT")
                self.assertEqual(result.listing(WORKING_DIR), ["Config.db"], "no report")
                errors = [line for line in result.log_lines() if line.startswith("Error ")]
                self.assertEqual(len(errors), 1, errors)
                self.assertTrue(errors[0].startswith("Error SqlStorage: "), errors[0])
                self.assertIn(engine_text, errors[0])

    def test_null_values_and_an_unparsable_scan_time_keep_the_run_going(self):
        scenario = self.standard_scenario()
        settings = [row for row in default_settings() if row[:2] != (1, 3)] + [(1, 3, None), (209, 5, None)]
        broken = manifest("PC")
        broken["LastEventScan"] = "yesterday"
        scenario.agent.config_db(settings=settings, manifests=[manifest("VM"), broken])
        edit_database(scenario.agent, "UPDATE Manifests SET DeltaGUID = NULL, SnapshotHash = NULL")
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual(result.syslog, [])
        entries = result.log_lines()
        self.assertIn("Information Vexlor agent is not provisioned", entries)
        self.assertTrue(any(line.startswith("Error Syntax Exception in parsing: yesterday") for line in entries),
                        entries)


if __name__ == "__main__":
    unittest.main()
