#!/usr/bin/python3
"""The report schema and checker accept a well-formed report and reject each kind of defect."""

import copy
import importlib.util
import json
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCHEMA_PATH = os.path.join(ROOT, "localhealthcheck", "schema", "health-report.schema.json")
ERROR_CODES_HEADER = os.path.join(ROOT, "localhealthcheck", "src", "healthcommon", "HealthTypes.h")
SCHEMA_VERSION_SOURCE = os.path.join(ROOT, "localhealthcheck", "src", "macos", "BasicChecks.cpp")

spec = importlib.util.spec_from_file_location("validate_report", os.path.join(ROOT, "scripts", "validate-report.py"))
validate_report = importlib.util.module_from_spec(spec)
spec.loader.exec_module(validate_report)


def scan_module_enabled(name, verdict="Health GOOD"):
    return {
        "Name": name, "Enabled": True, "ManifestID": "6f1e0c9a-0000-4000-8000-000000000001", "State": 0,
        "ScanInterval": 14400, "LastScanTime": "2024-05-01T09:15:02.000Z",
        "LastuploadTime": "2024-05-01T09:16:02.000Z", "DeltaGuid": "d-1", "SnapshotHash": 18446744073709551615,
        "NextScanTime": "2024-05-01T13:30:02.000Z", "StatusString": "Ready for scan",
        "ModuleHealthStatus": name + " " + verdict,
    }


def good_report():
    return {
        "OverallHealth": "Health GOOD",
        "Timestamp": "2024-05-01T09:15:02Z",
        "SystemTime": "Wed May  1 09:15:02 2024\n",
        "LocalTime": "2024-05-01 11:15:02",
        "ToolVersion": 1.0,
        "AgentVersion": "6.1.0.12",
        "JSONSchemaVersion": 1.0,
        "FreeDiskSpaceInMB": 40213,
        "CustomerID": "c-1", "AgentID": "a-1", "ActivationID": "act-1", "CloudProvider": "NONE",
        "ConfigID": "cfg-1", "Provisioned": True,
        "VexlorAgentPerformanceCounters": {
            "CPUUsageInMilliseconds": 1532.25,
            "RAMUsageInMB": {"Virtual Memory Size": 410, "Resident Set Size": 38},
        },
        "VexlorServices": {"Name": "vexlor-cloud-agent", "State": "Running", "Version": "6.1.0.12", "LogLevel": "5"},
        "Vexlor Processes": {"Present Status": [
            {"Name": "/Applications/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent", "State": "Running"},
        ]},
        "Certificates": {"Issuer": "/CN=Test CA", "Installed": True, "ExpiryDate": "May  1 09:15:02 2034 GMT",
                         "Expired": False},
        "AgentCommunicationDetails": {"LastCAPI": "2024-05-01T09:00:00.000Z", "LastCAPIErrorCode": "0",
                                      "LastCAPIHttpCode": "200", "CAPIInterval": "3600", "CAPISequenceRetry": "0"},
        "ProxyDetails": {"ProxyUrls": [{"Proxy": "http://proxy:3128"}], "DirectAttemptEnabled": True,
                         "ProxyOrder": "1"},
        "AgentBackendConnectivity": [{
            "Url": "https://127.0.0.1:8443/status", "Serverport": "8443", "Secureprotocol": "1",
            "Proxyused": True, "Connectionsucceeded": True, "Httperrorcode": 200, "Vexlorerrorcode": 0,
            "ResponseString": "upload successful",
        }],
        "AgentCodeSignature": [{"Path": "/Applications/VexlorCloudAgent.app/Contents/Frameworks/a.dylib",
                                "Valid": "YES", "Error": ""}],
        "Modules": [
            scan_module_enabled("VM"),
            {"Name": "DISCOVERY", "Enabled": False},
            {"Name": "Patch Management", "Enabled": True, "ModuleHealthStatus": "Health BAD",
             "CodeSigningResults": [{"Path": "/p/x.dylib", "Valid": "NO", "Error": "unsigned"}],
             "PatchManagementError:": [{"ErrorCode": 24, "Severity": "MEDIUM", "Msg": "m", "Details": "d"}]},
        ],
        "ErrorMessages": [{"ErrorCode": 19, "Severity": "MEDIUM", "ErrorDescription": "say \"hi\"\\\n",
                           "DiagnosticChecks": "x"}],
    }


def compact(document):
    return json.dumps(document, separators=(",", ":"), ensure_ascii=False)


def with_change(change):
    document = good_report()
    change(document)
    return compact(document)


def reorder_root(document):
    items = list(document.items())
    items[1], items[2] = items[2], items[1]
    document.clear()
    document.update(items)


def move_patch_first(document):
    modules = document["Modules"]
    modules.insert(0, modules.pop())


def set_path(*path_and_value):
    *path, value = path_and_value

    def change(document):
        node = document
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return change


def drop(*path):
    def change(document):
        node = document
        for key in path[:-1]:
            node = node[key]
        del node[path[-1]]
    return change


class ReportSchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA_PATH, encoding="utf-8") as stream:
            cls.schema = json.load(stream)
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def problems_of(self, text):
        path = os.path.join(self.tmp.name, "report.json")
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)
        return validate_report.check_report(path, self.schema)

    def test_schema_is_a_valid_draft_2020_12_schema(self):
        validate_report.Draft202012Validator.check_schema(self.schema)
        self.assertEqual(self.schema["$schema"], "https://json-schema.org/draft/2020-12/schema")

    def test_names_the_layout_version_the_tool_writes(self):
        with open(SCHEMA_VERSION_SOURCE, encoding="utf-8") as stream:
            written = float(re.search(r"REPORT_SCHEMA_VERSION = ([0-9.]+)F;", stream.read()).group(1))
        version = self.schema["properties"]["JSONSchemaVersion"]["const"]
        self.assertEqual(version, written)
        self.assertIn("/%s/" % version, self.schema["$id"])

    def test_describes_every_error_code_of_the_tool(self):
        with open(ERROR_CODES_HEADER, encoding="utf-8") as stream:
            enumeration = re.search(r"enum HealthErrorCode : int32_t \{(.*?)\};", stream.read(), re.S).group(1)
        tool_codes = {int(number): name for name, number in re.findall(r"(\w+) = (\d+)", enumeration)}
        described = self.schema["$defs"]["errorCode"]["oneOf"]
        self.assertEqual({entry["const"]: entry["title"] for entry in described}, tool_codes)
        for entry in described:
            self.assertGreater(len(entry["description"]), 20, entry)

    def test_accepts_well_formed_reports(self):
        minimal = good_report()
        del minimal["AgentCodeSignature"]
        minimal["Modules"] = [{"Name": "VM", "Enabled": False}, {"Name": "Patch Management", "Enabled": False}]
        minimal["ErrorMessages"] = []
        minimal["Vexlor Processes"]["Present Status"] = []
        minimal["ProxyDetails"]["ProxyUrls"] = []
        placeholders = good_report()
        for key in ("Timestamp", "SystemTime", "LocalTime"):
            placeholders[key] = "0000-00-00T00:00:00Z"
        placeholders["VexlorAgentPerformanceCounters"]["CPUUsageInMilliseconds"] = -1.0
        not_finite = good_report()
        not_finite["VexlorAgentPerformanceCounters"]["CPUUsageInMilliseconds"] = None
        placeholders["Modules"][-1] = {"Name": "Patch Management", "Enabled": False, "PatchManagementError:": [
            {"ErrorCode": 22, "Severity": "MEDIUM", "Msg": "m", "Details": "d"}]}
        for name, document in (("full", good_report()), ("minimal", minimal), ("placeholders", placeholders),
                               ("not finite CPU time", not_finite)):
            with self.subTest(name):
                self.assertEqual(self.problems_of(compact(document)), [])

    def test_rejects_each_defect(self):
        cases = [
            ("root member missing", with_change(drop("ErrorMessages"))),
            ("unknown root member", with_change(set_path("Extra", 1))),
            ("empty AgentCodeSignature instead of absent", with_change(set_path("AgentCodeSignature", []))),
            ("root members out of order", with_change(reorder_root)),
            ("patch module not last", with_change(move_patch_first)),
            ("two patch modules", with_change(lambda d: d["Modules"].append(copy.deepcopy(d["Modules"][-1])))),
            ("no patch module", with_change(lambda d: d["Modules"].pop())),
            ("disabled scan module with a third member",
             with_change(set_path("Modules", 1, "State", 0))),
            ("enabled scan module without NextScanTime", with_change(drop("Modules", 0, "NextScanTime"))),
            ("module health without the module name",
             with_change(set_path("Modules", 0, "ModuleHealthStatus", "Health GOOD"))),
            ("disabled patch module with a verdict",
             with_change(set_path("Modules", 2, "Enabled", False))),
            ("enabled patch module without a verdict", with_change(drop("Modules", 2, "ModuleHealthStatus"))),
            ("empty patch error list", with_change(set_path("Modules", 2, "PatchManagementError:", []))),
            ("Valid as a boolean", with_change(set_path("AgentCodeSignature", 0, "Valid", True))),
            ("valid signature with an error text", with_change(set_path("AgentCodeSignature", 0, "Error", "x"))),
            ("integer written as a float", with_change(set_path("FreeDiskSpaceInMB", 40213.0))),
            ("float written as an integer", with_change(set_path("ToolVersion", 1))),
            ("CPU time written as an integer", with_change(
                set_path("VexlorAgentPerformanceCounters", "CPUUsageInMilliseconds", 1532))),
            ("another layout version", with_change(set_path("JSONSchemaVersion", 2.0))),
            ("error code outside the table", with_change(set_path("ErrorMessages", 0, "ErrorCode", 5))),
            ("severity in lower case", with_change(set_path("ErrorMessages", 0, "Severity", "low"))),
            ("patch error with general member names", with_change(set_path(
                "Modules", 2, "PatchManagementError:", 0,
                {"ErrorCode": 24, "Severity": "MEDIUM", "ErrorDescription": "m", "DiagnosticChecks": "d"}))),
            ("two connectivity objects", with_change(
                lambda d: d["AgentBackendConnectivity"].append(copy.deepcopy(d["AgentBackendConnectivity"][0])))),
            ("process state outside Running/Stopped",
             with_change(set_path("Vexlor Processes", "Present Status", 0, "State", "running"))),
            ("timestamp with milliseconds", with_change(set_path("Timestamp", "2024-05-01T09:15:02.000Z"))),
            ("duplicate key", compact(good_report())[:-1] + ',"ErrorMessages":[]}'),
            ("trailing newline", compact(good_report()) + "\n"),
            ("pretty printed", json.dumps(good_report(), indent=2)),
            ("blank after a colon", compact(good_report()).replace('"Provisioned":true', '"Provisioned": true')),
            ("not JSON", compact(good_report())[:-1]),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.assertNotEqual(self.problems_of(text), [], name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
