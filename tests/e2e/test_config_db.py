"""The agent's configuration database: files that are no database or not the agent's end
the run with status 1 and one system-log line; odd values inside keep it going."""

import json
import sqlite3
import unittest

from vexlor_e2e import AGENT_DB, DATA_DIR, WORKING_DIR, ScenarioTestCase
from vexlor_e2e.sample_agent import default_settings, manifest
from vexlor_e2e.watchers import SYSTEM_PYTHON, WAL_AGENT_CLOSING_ON_OPEN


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
        ]
        for what, spoil, engine_text in cases:
            with self.subTest(what):
                scenario = self.standard_scenario()
                spoil(scenario.agent)
                result = scenario.run()
                self.assertRan(result, exit_code=1)
                self.assertEqual(result.syslog_messages, ["Unkown exception from Tool execution"])
                self.assertEqual(result.syslog[0]["priority"], 2, "LOG_CRIT")
                self.assertEqual(result.listing(WORKING_DIR), [], "no report, and no copy left behind")
                errors = [line for line in result.log_lines() if line.startswith("Error ")]
                self.assertEqual(len(errors), 1, errors)
                self.assertTrue(errors[0].startswith("Error SqlStorage: "), errors[0])
                self.assertIn(engine_text, errors[0])

    def test_sparse_file_that_is_no_database_costs_no_room_and_leaves_no_copy(self):
        scenario = self.standard_scenario()
        # 2 GiB that occupy one block; the working directory holds 1 MiB.
        ready = "/Library/sparse-ready"
        scenario.start_process("sh", "-c", 'printf "not a database" > "$0" && truncate -s 2G "$0" && : > "$1"',
                               AGENT_DB, ready)
        scenario.wait_before_run(ready)
        scenario.mount_tmpfs(WORKING_DIR, 1024 * 1024, mode=0o700)
        scenario.collect_tree(DATA_DIR)
        result = scenario.run()
        self.assertRan(result, exit_code=1)
        self.assertEqual(result.syslog_messages, ["Unkown exception from Tool execution"])
        errors = [line for line in result.log_lines() if line.startswith("Error ")]
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("file is not a database", errors[0])
        self.assertEqual(result.listing(WORKING_DIR), [], "no copy left behind")
        self.assertEqual(result.tree(DATA_DIR)["Config.db"]["size"], 2 << 30)

    def test_wal_agent_closing_while_the_run_copies_leaves_its_folder_as_it_was(self):
        watcher = "/Library/Watcher"
        for attempt in range(3):  # the agent closes at a slightly different moment each time
            with self.subTest(attempt=attempt):
                scenario = self.standard_scenario()
                scenario.agent.write(watcher + "/agent.py", WAL_AGENT_CLOSING_ON_OPEN)
                scenario.start_process(SYSTEM_PYTHON, watcher + "/agent.py", AGENT_DB, watcher + "/ready",
                                       watcher + "/record.json")
                scenario.wait_before_run(watcher + "/ready")
                scenario.step("wait_path", path=watcher + "/record.json")
                scenario.collect_tree(DATA_DIR).collect_file(watcher + "/record.json")
                result = scenario.run()
                self.assertRan(result, exit_code=0)
                self.assertEqual(len(result.reports()), 2, result.describe())
                after_close = json.loads(result.file(watcher + "/record.json"))
                now = {name: [entry["size"], entry["mtime"]] for name, entry in result.tree(DATA_DIR).items()}
                self.assertEqual(now, after_close, "nothing created, changed or removed there by the run")

    def test_mistyped_cells_cost_only_their_rows(self):
        scenario = self.standard_scenario()
        settings = [row for row in default_settings() if row[:2] not in ((6, 1), (209, 1))]
        scenario.agent.config_db(settings=settings, manifests=[manifest("VM"), manifest("PC"), manifest("SCA")])
        edit_database(scenario.agent,
                      "INSERT INTO Settings VALUES (6, 1, x'415753')",
                      "INSERT INTO Settings VALUES (209, 1, 3600.5)",
                      "INSERT INTO Settings VALUES (209, 'three', 'x')",
                      "UPDATE Manifests SET ScanIntervalSeconds = 3600.5 WHERE ManifestType = 1",
                      "UPDATE Manifests SET CurrentState = 'zero' WHERE ManifestType = 2")
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual(result.syslog, [])
        reports = result.reports()
        self.assertEqual(sorted(name.rsplit(".", 1)[1] for name in reports), ["json", "txt"])
        detail = json.loads(next(text for name, text in reports.items() if name.endswith(".json")))
        self.assertEqual(detail["CloudProvider"], "AWS", "a blob value reads as its bytes")
        self.assertEqual(detail["AgentCommunicationDetails"]["CAPIInterval"], "3600.5", "a number reads as text")
        modules = {m["Name"]: m for m in detail["Modules"]}
        self.assertEqual({name: modules[name]["Enabled"] for name in ("VM", "PC", "SCA")},
                         {"VM": False, "PC": False, "SCA": True})
        unreadable = [(e["Severity"], e["ErrorDescription"], e["DiagnosticChecks"])
                      for e in detail["ErrorMessages"] if e["ErrorCode"] == 16]
        self.assertEqual(unreadable, [
            ("MEDIUM", "Unreadable row in Manifests table: row 1 of 'Manifests': column 'ScanIntervalSeconds' "
                       "holds a REAL value where an integer is declared", "ModuleChecks:Manifests row not read"),
            ("MEDIUM", "Unreadable row in Manifests table: row 2 of 'Manifests': column 'CurrentState' "
                       "holds a TEXT value where an integer is declared", "ModuleChecks:Manifests row not read"),
        ])
        entries = result.log_lines()
        self.assertIn("Error Manifests: unreadable row left out: row 2 of 'Manifests': column 'CurrentState' "
                      "holds a TEXT value where an integer is declared", entries)
        self.assertTrue(any(line.startswith("Warning Settings: unreadable row left out: ") and "'Item' holds a TEXT"
                            in line for line in entries), entries)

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
