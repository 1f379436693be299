"""Every input file of a run is read only when it is a regular file within its size bound,
never blocking; the agent's database is read as a consistent snapshot of what the agent has
committed, with the agent's own files left as they are."""

import json
import unittest

from vexlor_e2e import (AGENT_CONFIG_FILE, AGENT_DB, CA_FILE, CONF_FILE, LOG_CONFIG_FILE, WORKING_DIR,
                        ScenarioTestCase)
from vexlor_e2e.loopback import Backend, header
from vexlor_e2e.paths import DATA_DIR, TOOL_LOG_FILE
from vexlor_e2e.sample_agent import AGENT_ID, SAMPLE_LOG_CONFIG, default_settings, test_ca

COPY = WORKING_DIR + "/Config.db"
MIB = 1024 * 1024

# A CA certificate whose end of validity is thirteen 'Z': OpenSSL loads it, but it is no time.
NO_TIME_CERTIFICATE = """-----BEGIN CERTIFICATE-----
MIIBwjCCAWegAwIBAgIUdHVIGPsVcyYixBFQdc4QgSxevkYwCgYIKoZIzj0EAwIw
NjELMAkGA1UEBhMCVVMxFDASBgNVBAoMC1ZleGxvciBUZXN0MREwDwYDVQQDDAhB
Z2VudCBDQTAeFw0yNjEyMTYxMjE2MDZaFw1aWlpaWlpaWlpaWlpaMDYxCzAJBgNV
BAYTAlVTMRQwEgYDVQQKDAtWZXhsb3IgVGVzdDERMA8GA1UEAwwIQWdlbnQgQ0Ew
WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQWh3om4XNHKnMzCpJzMWqcJmhCRK9p
VP7abMWpowdkm2p1docUlfVQhUOavwbqiIqamtFUX4RYvVNpcgUAXXSUo1MwUTAd
BgNVHQ4EFgQU5GIMJ9YWm2vfhNxQSB8XxQPe154wHwYDVR0jBBgwFoAU5GIMJ9YW
m2vfhNxQSB8XxQPe154wDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBG
AiEAsAjVSHErwz5IuncMhUOGWpkA5ZMu9eDmYfYU0m214YACIQDINEmcRxYn40Bt
F0zbOXrwgre6h2BxfdXAHs0LcQMvzg==
-----END CERTIFICATE-----
"""


def records(detail):
    return [(e["ErrorCode"], e["ErrorDescription"], e["DiagnosticChecks"]) for e in detail["ErrorMessages"]]


def fifo(path):
    return lambda agent: agent.fifo(path)


def directory(path):
    return lambda agent: agent.remove(path).mkdir(path)


def link_to_dev_zero(path):
    return lambda agent: agent.remove(path).symlink(path, "/dev/zero")


def too_large(path, content, bound):
    return lambda agent: agent.write(path, content + "\n" + " " * bound)


class SpecialFiles(ScenarioTestCase):
    """A FIFO, a directory, a link to an endless device or a file over its bound at each input
    path: the run takes the path of a file it cannot read there and never waits on the file."""

    def expect_no_report(self, result, log_lines=None, stderr="", syslog=()):
        self.assertFalse(result.listing(WORKING_DIR), "no copy, no report")
        # What the user does next follows on the last line (test_next_steps).
        self.assertEqual(result.stderr_lines[:-1], stderr.splitlines())
        self.assertTrue(result.stderr_lines[-1].startswith("Next step: "), result.stderr)
        self.assertEqual(result.syslog_messages, list(syslog))
        if log_lines is not None:
            self.assertEqual(result.log_lines(), log_lines)

    def invalid_log_configuration(self, result):
        self.assertEqual(result.stderr_lines[0], "Error: The log config is invalid", result.stderr)
        self.expect_no_report(result, stderr="\n".join(result.stderr_lines[:2]) + "\n",
                              syslog=["Error: Logger initialization failed"])

    def agent_database_not_accessible(self, irregular):
        def check(result):
            self.expect_no_report(result, ["Error Config.db is not accessible " + COPY,
                                           "Error " + irregular + " is not a regular file"],
                                  stderr="Error: No health check report written: Config.db is not accessible"
                                         + COPY + "\n")
        return check

    def unreadable_conf(self, result):
        detail = self.detail_report(result)
        self.assertEqual(result.syslog_messages, ["Unkown exception from Tool execution when reading confFile"])
        self.assertEqual((detail["CustomerID"], detail["ActivationID"]), ("NA", "NA"))
        self.assertIn((13, "Unable to open .conf file", "Could not retrive conf details"), records(detail))

    def unreadable_agent_config(self, result):
        detail = self.detail_report(result)
        self.assertIn((13, "Unable to open .conf file", "Could not retrive certPath details"), records(detail))
        self.assertIn("Error Failed to open config file:" + AGENT_CONFIG_FILE, result.log_lines())

    def unreadable_certificate(self, result):
        detail = self.detail_report(result)
        self.assertEqual(detail["Certificates"], {"Issuer": "NA", "Installed": False, "ExpiryDate": "NA",
                                                  "Expired": True})
        self.assertIn((8, "Failed to open the file " + CA_FILE, "Certificate file is not opened"), records(detail))

    def environment_file_skipped(self, result):
        detail = self.detail_report(result)
        self.assertEqual(detail["AgentBackendConnectivity"][0]["Proxyused"], False)
        self.assertEqual(result.syslog, [])

    def test_each_input_path(self):
        with open(SAMPLE_LOG_CONFIG) as sample:
            log_config = sample.read()
        vagent_config = json.dumps({"certs": [{"os": "OSX", "cafile": CA_FILE}]})
        cases = [
            (LOG_CONFIG_FILE, "a FIFO", fifo(LOG_CONFIG_FILE), self.invalid_log_configuration),
            (LOG_CONFIG_FILE, "a link to /dev/zero", link_to_dev_zero(LOG_CONFIG_FILE),
             self.invalid_log_configuration),
            (LOG_CONFIG_FILE, "over 4 MiB", too_large(LOG_CONFIG_FILE, log_config, 4 * MIB),
             self.invalid_log_configuration),
            (TOOL_LOG_FILE, "a FIFO", fifo(TOOL_LOG_FILE), self.invalid_log_configuration),
            (TOOL_LOG_FILE, "a directory", directory(TOOL_LOG_FILE), self.invalid_log_configuration),
            (CONF_FILE, "a FIFO", fifo(CONF_FILE), self.unreadable_conf),
            (CONF_FILE, "a link to /dev/zero", link_to_dev_zero(CONF_FILE), self.unreadable_conf),
            (AGENT_CONFIG_FILE, "a FIFO", fifo(AGENT_CONFIG_FILE), self.unreadable_agent_config),
            (AGENT_CONFIG_FILE, "a directory", directory(AGENT_CONFIG_FILE), self.unreadable_agent_config),
            (AGENT_CONFIG_FILE, "over 16 MiB", too_large(AGENT_CONFIG_FILE, vagent_config, 16 * MIB),
             self.unreadable_agent_config),
            (CA_FILE, "a FIFO", fifo(CA_FILE), self.unreadable_certificate),
            (CA_FILE, "a link to /dev/zero", link_to_dev_zero(CA_FILE), self.unreadable_certificate),
            (CA_FILE, "over 1 MiB", too_large(CA_FILE, test_ca()[0], MIB), self.unreadable_certificate),
            ("/etc/environment", "a FIFO", fifo("/etc/environment"), self.environment_file_skipped),
            ("/etc/default/vexlor-cloud-agent", "a link to /dev/zero",
             link_to_dev_zero("/etc/default/vexlor-cloud-agent"), self.environment_file_skipped),
            (AGENT_DB, "a FIFO", fifo(AGENT_DB), self.agent_database_not_accessible(AGENT_DB)),
            (AGENT_DB, "a directory", directory(AGENT_DB), self.agent_database_not_accessible(AGENT_DB)),
            (AGENT_DB, "a link to /dev/zero", link_to_dev_zero(AGENT_DB),
             self.agent_database_not_accessible(AGENT_DB)),
            (AGENT_DB + "-wal", "a FIFO", fifo(AGENT_DB + "-wal"),
             self.agent_database_not_accessible(AGENT_DB + "-wal")),
        ]
        for path, kind, spoil, check in cases:
            with self.subTest(path=path, kind=kind):
                scenario = self.standard_scenario()
                scenario.timeout = 60
                spoil(scenario.agent)
                result = scenario.run()
                self.assertRan(result)
                self.assertLess(result.seconds, 30, "the run never waits on the file")
                check(result)

    def test_the_probe_is_never_handed_a_fifo_as_its_ca_file(self):
        with Backend() as backend:
            scenario = self.standard_scenario()
            scenario.timeout = 60
            scenario.agent.config_db(settings=default_settings(backend.url))
            scenario.agent.fifo(CA_FILE)
            result = scenario.run()
            requests = backend.requests()
        self.assertRan(result)
        self.assertEqual(requests, [], "no peer is trusted without the agent's CA")
        errors = records(self.detail_report(result))
        self.assertIn((19, "CURLCode : 77", "CurlMsg : Problem with the SSL CA cert (path? access rights?)"), errors)


class AgentConfOverItsBound(ScenarioTestCase):

    def test_a_conf_file_the_report_calls_unreadable_is_not_half_used_by_the_probe(self):
        with Backend() as backend:
            scenario = self.standard_scenario()
            scenario.agent.config_db(settings=default_settings(backend.url))
            scenario.agent.conf("CustomerId=cust-from-big-file\nActivationId=act-from-big-file\n#" + "x" * (5 * MIB))
            result = scenario.run()
            requests = backend.requests()
        self.assertRan(result)
        detail = self.detail_report(result)
        self.assertEqual((detail["CustomerID"], detail["ActivationID"]), ("NA", "NA"))
        self.assertEqual(len(requests), 1, result.describe())
        self.assertIn(header(requests[0], "V-CUSTID"), (None, ""), "an empty header is not sent at all")
        self.assertNotIn("from-big-file", json.dumps(requests[0]))


class UnreadableExpiry(ScenarioTestCase):

    def test_an_expiry_that_is_no_time_is_a_missing_expiry_date(self):
        scenario = self.standard_scenario()
        scenario.agent.ca_certificate(NO_TIME_CERTIFICATE)
        result = scenario.run()
        self.assertRan(result)
        detail = self.detail_report(result)
        self.assertEqual(detail["Certificates"], {"Issuer": "/C=US/O=Vexlor Test/CN=Agent CA", "Installed": True,
                                                  "ExpiryDate": "Bad time value", "Expired": True})
        self.assertIn((21, "Failed to get the expiry date from certificate", "Unable to get the expiry date"),
                      records(detail))
        self.assertIn("Information Error retrieving expiry date from certificate", result.log_lines())


# The agent, as another process of the machine, working on its database while the tool runs.
WRITER = """
import sqlite3, sys, time
statements, ready = sys.argv[1].split(";;"), sys.argv[2]
db = sqlite3.connect(%r, isolation_level=None)
for statement in statements:
    db.execute(statement)
open(ready, "w").close()
time.sleep(3600)
""" % AGENT_DB

SPILL = ("PRAGMA cache_size=2;;BEGIN;;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
         "INSERT INTO Settings SELECT 100, i, hex(randomblob(500)) FROM n;;"
         "UPDATE Settings SET Value = 'uncommitted-agent' WHERE \"Group\" = 1 AND Item = 3")


class LiveAgentDatabase(ScenarioTestCase):

    def scenario_with_writer(self, statements):
        scenario = self.standard_scenario()
        ready = DATA_DIR + "/writer-ready"
        scenario.start_process("python3", "-c", WRITER, statements, ready).wait_before_run(ready)
        scenario.collect_tree(DATA_DIR)
        return scenario

    def test_the_report_shows_what_the_agent_has_committed(self):
        cases = [
            ("agent id committed, still only in the -wal",
             "PRAGMA journal_mode=WAL;;PRAGMA wal_autocheckpoint=0;;"
             "UPDATE Settings SET Value = 'wal-agent' WHERE \"Group\" = 1 AND Item = 3",
             "wal-agent", ["Config.db", "Config.db-shm", "Config.db-wal", "writer-ready"]),
            ("a WAL writer with an open transaction", "PRAGMA journal_mode=WAL;;" + SPILL, AGENT_ID,
             ["Config.db", "Config.db-shm", "Config.db-wal", "writer-ready"]),
            ("a writer with an open transaction not yet spilled",
             "BEGIN;;UPDATE Settings SET Value = 'uncommitted-agent' WHERE \"Group\" = 1 AND Item = 3",
             AGENT_ID, ["Config.db", "Config.db-journal", "writer-ready"]),
        ]
        for what, statements, agent_id, agent_files in cases:
            with self.subTest(what):
                result = self.scenario_with_writer(statements).run()
                self.assertRan(result)
                detail = self.detail_report(result)
                self.assertEqual((detail["AgentID"], detail["Provisioned"]), (agent_id, True))
                self.assertEqual(sorted(result.tree(DATA_DIR)), agent_files, "nothing added or removed")

    def test_a_writer_holding_spilled_pages_past_the_bound_is_a_failed_copy(self):
        scenario = self.scenario_with_writer(SPILL)
        result = scenario.run()
        self.assertRan(result)
        self.assertEqual(result.log_lines(), ["Error No consistent state of " + AGENT_DB + ": database is locked",
                                              "Error Failed to copy config.db file " + COPY])
        self.assertEqual(result.listing(WORKING_DIR), [], "no copy of the uncommitted pages")
        self.assertIn("Config.db-journal", result.tree(DATA_DIR), "the journal is left to its writer")


if __name__ == "__main__":
    unittest.main()
