"""The agent's files keep owner, group, mode, size and content: the tool reads the agent's
database (and the journal, -wal and -shm beside it) as root without changing any of them."""

import hashlib
import os
import sqlite3
import unittest

from vexlor_e2e import AGENT_DB, DATA_DIR, ScenarioTestCase

AGENT_UID, AGENT_GID = 501, 20


def crash_after(path, *statements):
    """Runs statements on the database in a child that dies without closing it, as a crashed
    agent leaves its files (a hot journal, or a -wal and -shm)."""
    pid = os.fork()
    if pid == 0:
        try:
            db = sqlite3.connect(path, isolation_level=None)
            for statement in statements:
                db.execute(statement)
        finally:
            os._exit(0)
    os.waitpid(pid, 0)


def wal_mode(path):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.close()


# Each state: what is done to the staged database, and the files it leaves in Data/.
STATES = [
    ("rollback mode", lambda path: None, ["Config.db"]),
    ("rollback mode with a hot journal",
     lambda path: crash_after(path, "BEGIN", "UPDATE Settings SET Value = 'uncommitted'"),
     ["Config.db", "Config.db-journal"]),
    ("WAL mode, closed", wal_mode, ["Config.db"]),
    ("WAL mode with -wal and -shm",
     lambda path: (wal_mode(path),
                   crash_after(path, "PRAGMA wal_autocheckpoint=0", "INSERT INTO Settings VALUES (1, 99, 'in-wal')")),
     ["Config.db", "Config.db-shm", "Config.db-wal"]),
    ("WAL mode with an empty -wal",
     lambda path: (wal_mode(path), crash_after(path, "PRAGMA wal_checkpoint(TRUNCATE)")),
     ["Config.db", "Config.db-shm", "Config.db-wal"]),
]

# Who owns the database and who the files beside it.
OWNERS = [
    ("all the agent's", (AGENT_UID, AGENT_GID), (AGENT_UID, AGENT_GID)),
    ("database root's", (0, 0), (AGENT_UID, AGENT_GID)),
]


def facts(path, owner):
    with open(path, "rb") as f:
        content = f.read()
    info = os.lstat(path)
    return {"uid": owner[0], "gid": owner[1], "mode": info.st_mode & 0o7777, "size": info.st_size,
            "sha256": hashlib.sha256(content).hexdigest()}


class AgentFiles(ScenarioTestCase):

    def test_every_file_under_data_keeps_owner_group_mode_size_and_content(self):
        for state, make, names in STATES:
            for owners, database_owner, neighbour_owner in OWNERS:
                with self.subTest(state=state, owners=owners):
                    scenario = self.standard_scenario()
                    agent = scenario.agent
                    staged = agent.host_path(AGENT_DB)
                    make(staged)
                    self.assertEqual(sorted(os.listdir(os.path.dirname(staged))), names)
                    before = {}
                    for name in names:
                        path = DATA_DIR + "/" + name
                        owner = database_owner if name == "Config.db" else neighbour_owner
                        agent.chmod(path, 0o644 if name == "Config.db" else 0o600)
                        agent.chown(path, *owner)
                        before[name] = facts(agent.host_path(path), owner)
                    scenario.collect_tree(DATA_DIR)
                    result = scenario.run()
                    self.assertFalse(result.timed_out, result.describe())
                    after = {name: {key: entry[key] for key in ("uid", "gid", "mode", "size", "sha256")}
                             for name, entry in result.tree(DATA_DIR).items()}
                    self.assertEqual(after, before, result.describe())


if __name__ == "__main__":
    unittest.main()
