"""The installed vexlor-healthcheck-bundle on the sample installation after a run of the tool:
what it gathers, its manifest, the redaction, links and unreadable files it leaves out, and a
full disk that costs a member but not the bundle."""

import hashlib
import io
import os
import shutil
import stat
import tarfile
import tempfile
import unittest

from vexlor_e2e import LOG_DIR, WORKING_DIR, Scenario, BackendScenarioTestCase, settings
from vexlor_e2e.harness import find_tool_binary
from vexlor_e2e.paths import TOOL_LOG_FILE
from vexlor_e2e.sample_agent import ACTIVATION_ID, AGENT_ID, CUSTOMER_ID

BIN_DIR = os.path.dirname(find_tool_binary())
TOOL = os.path.join(BIN_DIR, "vexlor-healthcheck")
BUNDLE_SCRIPT = os.path.join(BIN_DIR, "vexlor-healthcheck-bundle")
IDS = (AGENT_ID, CUSTOMER_ID, ACTIVATION_ID)
OTHER_USER = 4242
PROXY_USER, PROXY_PASSWORD = "proxyuser7", "s3cretpw9"
OLD_RUNS = ["VexlorHealthCheckResult_2020-01-0%dT00:00:00Z" % day for day in (1, 2, 3)]


class Bundle:
    """One bundle, read back: its path, mode, members (name -> bytes) and manifest lines."""

    def __init__(self, path):
        self.path = path
        self.mode = stat.S_IMODE(os.stat(path).st_mode)
        self.folder_mode = stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode)
        self.members = {}
        with tarfile.open(path, "r:gz") as archive:
            for info in archive.getmembers():
                if info.isfile():
                    top, _, name = info.name.partition("/")
                    self.top = top
                    self.members[name] = archive.extractfile(info).read()
        self.manifest = self.members["MANIFEST.txt"].decode().splitlines()

    def listed(self):
        """Member -> (size, digest) as the manifest gives them."""
        rows = {}
        for line in self.manifest[3:]:
            fields = line.split(" ", 2)
            if len(fields) == 3 and fields[0].isdigit():
                rows[fields[2]] = (int(fields[0]), fields[1])
        return rows

    def notes(self, start):
        return [line for line in self.manifest if line.startswith(start)]


class SupportBundle(BackendScenarioTestCase):

    def host_dir(self, owner=0):
        """A folder outside the namespace, where the bundle lands and stays readable here."""
        path = tempfile.mkdtemp(prefix="vexlor-bundle-")
        self.addCleanup(shutil.rmtree, path, True)
        os.chown(path, owner, owner)
        return path

    def scenario_after_a_run(self, bundle_args, as_user=None, copy_to=None):
        """The sample installation; in the namespace the tool runs once, then the bundle script
        (as another user, when given), whose bundle is copied to copy_to when given."""
        wrapper_dir = self.host_dir()
        os.chmod(wrapper_dir, 0o755)
        wrapper = os.path.join(wrapper_dir, "run-then-bundle")
        run_as = "setpriv --reuid %d --regid %d --clear-groups " % (as_user, as_user) if as_user else ""
        copy = 'cp "$bundle" "%s/"\n' % copy_to if copy_to else ""
        with open(wrapper, "w") as out:
            out.write('#!/bin/sh\n"%s" >/dev/null 2>&1\nbundle=$(%s"%s" "$@") || exit $?\n%secho "$bundle"\n'
                      % (TOOL, run_as, BUNDLE_SCRIPT, copy))
        os.chmod(wrapper, 0o755)
        scenario = Scenario(binary=wrapper)
        self.addCleanup(scenario.close)
        scenario.agent.standard().config_db(settings=settings(self.backend.url))
        for run in OLD_RUNS:
            for kind in ("json", "txt"):
                scenario.agent.write("%s/%s.%s" % (WORKING_DIR, run, kind), "old run %s\n" % run, mode=0o600)
        scenario.agent.chmod(WORKING_DIR, 0o700)
        scenario.start_agent()
        return scenario, bundle_args

    def make_bundle(self, scenario, args, where=None):
        result = scenario.run(*args)
        self.assertRan(result, exit_code=0)
        self.assertEqual(len(result.stdout_lines), 1, result.describe())
        path = result.stdout_lines[0]
        if where is not None:
            path = os.path.join(where, os.path.basename(path))
        return result, Bundle(path)

    def assertManifestMatches(self, bundle):
        listed = bundle.listed()
        self.assertEqual(sorted(listed), sorted(name for name in bundle.members if name != "MANIFEST.txt"))
        for name, (size, digest) in listed.items():
            content = bundle.members[name]
            self.assertEqual((size, digest), (len(content), hashlib.sha256(content).hexdigest()), name)

    def test_gathers_reports_log_configuration_and_facts_with_a_manifest(self):
        output = self.host_dir()
        scenario, args = self.scenario_after_a_run(["--output", output])
        result, bundle = self.make_bundle(scenario, args)
        self.assertEqual(os.path.dirname(os.path.dirname(bundle.path)), output)
        self.assertEqual((bundle.mode, bundle.folder_mode), (0o600, 0o700))
        self.assertEqual(os.listdir(os.path.dirname(bundle.path)), [os.path.basename(bundle.path)])
        self.assertEqual(os.path.basename(bundle.path), bundle.top + ".tar.gz")
        self.assertManifestMatches(bundle)
        tool_reports = result.reports()
        self.assertEqual(len(tool_reports), 2 + 2 * len(OLD_RUNS), result.describe())
        newest_three = sorted(tool_reports)[-6:]
        self.assertEqual(sorted(name for name in bundle.members if name.startswith("reports/")),
                         ["reports/" + name for name in newest_three])
        for name in newest_three:
            self.assertEqual(bundle.members["reports/" + name].decode(), tool_reports[name], name)
        self.assertEqual(bundle.members["logs/vexlor-health-check.log"].decode(), result.file(TOOL_LOG_FILE))
        self.assertIn(b"logging.channels.healthCheckFile.path", bundle.members["config/vagent-health-check-log.conf"])
        self.assertIn(b"$ uname -a\nLinux ", bundle.members["facts/system.txt"])
        self.assertIn(b"$ dpkg-query -W -f ${Package} ${Version} ${Status}\\n vexlor-healthcheck\n",
                      bundle.members["facts/packages.txt"])
        for identifier in IDS:
            self.assertTrue(any(identifier.encode() in content for content in bundle.members.values()), identifier)

    def test_redaction_leaves_no_id_or_proxy_credential_in_any_member(self):
        output = self.host_dir()
        scenario, args = self.scenario_after_a_run(["--redact", "--output", output])
        proxy = "http://%s:%s@127.0.0.1:9" % (PROXY_USER, PROXY_PASSWORD)
        scenario.agent.write("/etc/environment", "https_proxy=%s\n" % proxy)
        scenario.agent.log_config(level="trace")
        # What an older log may hold: ids and a proxy address with its password in clear.
        scenario.agent.write(TOOL_LOG_FILE, "old line %s %s %s via %s and %s:%s@10.0.0.1:3128\n" % (
            AGENT_ID, CUSTOMER_ID, ACTIVATION_ID, proxy, PROXY_USER, PROXY_PASSWORD), mode=0o600)
        result, bundle = self.make_bundle(scenario, args)
        self.assertManifestMatches(bundle)
        self.assertIn("logs/vexlor-health-check.log", bundle.members)
        for name, content in bundle.members.items():
            for secret in IDS + (PROXY_USER, PROXY_PASSWORD):
                self.assertNotIn(secret.encode(), content, "%s holds %s" % (name, secret))
        self.assertIn(b"<AgentID>", bundle.members["logs/vexlor-health-check.log"])
        self.assertIn(b"http://<redacted>@127.0.0.1:9", bundle.members["logs/vexlor-health-check.log"])
        detail = next(content for name, content in bundle.members.items() if name.endswith(".json")
                      and "2020" not in name)
        self.assertIn(b'"CustomerID":"<CustomerID>","AgentID":"<AgentID>","ActivationID":"<ActivationID>"', detail)
        self.assertIn(b'"ProxyUrls":[{"Proxy":"http://<redacted>@127.0.0.1:9"}]', detail)
        self.assertFalse(detail.endswith(b"\n"), "the report's bytes otherwise stay as they were")

    def test_links_are_never_followed(self):
        output = self.host_dir()
        scenario, args = self.scenario_after_a_run(["--output", output])
        secret = "/Library/Private/secret.txt"
        scenario.agent.write(secret, "not for support\n", mode=0o600)
        scenario.agent.symlink(WORKING_DIR + "/VexlorHealthCheckResult_2099-01-01T00:00:00Z.json", secret)
        result, bundle = self.make_bundle(scenario, args)
        self.assertNotIn("reports/VexlorHealthCheckResult_2099-01-01T00:00:00Z.json", bundle.members)
        self.assertEqual(len(bundle.notes("not collected: reports/VexlorHealthCheckResult_2099")), 1, bundle.manifest)
        for name, content in bundle.members.items():
            self.assertNotIn(b"not for support", content, name)

        # An output folder reached through another account's link is refused: no bundle at all.
        other = self.host_dir(owner=OTHER_USER)
        link = os.path.join(self.host_dir(), "support")
        os.symlink(other, link)
        os.lchown(link, OTHER_USER, OTHER_USER)
        scenario, args = self.scenario_after_a_run(["--output", link])
        result = scenario.run(*args)
        self.assertNotEqual(result.exit_code, 0, result.describe())
        self.assertEqual(result.stdout, "")
        self.assertIn("output folder not trusted (%s is a link owned by user %d)" % (link, OTHER_USER), result.stderr)
        self.assertEqual(os.listdir(other), [])

        # Root's own link to a folder of root's is followed.
        target = self.host_dir()
        link = os.path.join(self.host_dir(), "support")
        os.symlink(target, link)
        scenario, args = self.scenario_after_a_run(["--output", link])
        result, bundle = self.make_bundle(scenario, args)
        self.assertEqual(os.path.dirname(os.path.dirname(bundle.path)), os.path.realpath(target))

    def test_an_unreadable_file_costs_that_file_only(self):
        output = self.host_dir(owner=OTHER_USER)
        scenario, args = self.scenario_after_a_run(["--output", output], as_user=OTHER_USER)
        result, bundle = self.make_bundle(scenario, args)
        self.assertManifestMatches(bundle)
        self.assertEqual(os.stat(bundle.path).st_uid, OTHER_USER)
        self.assertIn("config/vagent-health-check-log.conf", bundle.members)
        self.assertFalse([name for name in bundle.members if name.startswith(("reports/", "logs/"))])
        self.assertEqual(bundle.notes("not collected: reports:"),
                         ["not collected: reports: %s cannot be read" % WORKING_DIR])
        self.assertEqual(len(bundle.notes("not collected: logs/vexlor-health-check.log: ")), 1, bundle.manifest)
        self.assertIn("Permission denied", "\n".join(bundle.manifest))

    def test_a_full_disk_costs_the_member_that_does_not_fit(self):
        small = "/Library/SmallDisk"
        # An incompressible log larger than the whole disk cannot even be copied; one that
        # can, leaves no room for the archive of it and is dropped from the archive.
        cases = [("log larger than the disk", 256 * 1024, "No space left on device"),
                 ("log and its archive larger than the disk", 64 * 1024, "no room for it in the bundle")]
        for what, log_size, reason in cases:
            with self.subTest(what):
                copy_to = self.host_dir()
                scenario, args = self.scenario_after_a_run(["--output", small], copy_to=copy_to)
                scenario.mount_tmpfs(small, size=112 * 1024, mode=0o755)
                scenario.agent.write(TOOL_LOG_FILE, os.urandom(log_size), mode=0o600)
                result, bundle = self.make_bundle(scenario, args, where=copy_to)
                self.assertManifestMatches(bundle)
                self.assertNotIn("logs/vexlor-health-check.log", bundle.members)
                notes = bundle.notes("not collected: logs/vexlor-health-check.log: ")
                self.assertEqual(len(notes), 1, bundle.manifest)
                self.assertIn(reason, notes[0])
                self.assertTrue(any(name.startswith("reports/") for name in bundle.members), bundle.manifest)

    def test_on_a_mac_it_asks_the_mac_s_own_tools(self):
        output = self.host_dir()
        scenario, args = self.scenario_after_a_run(["--output", output])
        scenario.agent.stub_script("uname", 'if [ "$1" = -s ]; then echo Darwin; else echo "Darwin Kernel"; fi\n')
        scenario.agent.stub("sw_vers", stdout="ProductName:\tmacOS\nProductVersion:\t11.7.10\n")
        scenario.agent.stub_script("log", 'echo "log: $*"\n')
        result, bundle = self.make_bundle(scenario, args)
        self.assertIn(b"ProductVersion:\t11.7.10", bundle.members["facts/system.txt"])
        self.assertIn(b"log: show --last 1d --style syslog --predicate process == \"vexlor-healthcheck\"",
                      bundle.members["facts/system-log.txt"])
        packages = bundle.members["facts/packages.txt"].decode()
        self.assertIn("$ pkgutil --pkg-info com.vexlor.healthcheck\n", packages)
        self.assertIn("package-id: com.vexlor.cloud-agent\n", packages)


if __name__ == "__main__":
    unittest.main()
