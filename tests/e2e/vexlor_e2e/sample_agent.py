"""Builder of a sample agent installation, laid out in a staging tree that the namespace
runner copies onto the real paths (/Library, /Applications, /etc) inside the namespace.

Every method takes the absolute path the tool will see; the file lands in the staging tree
at the same path below ``root``. Nothing here touches the real system."""

import datetime
import functools
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import uuid

from . import paths

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SAMPLE_LOG_CONFIG = os.path.join(REPO_ROOT, "scripts", "sample-agent", "vagent-health-check-log.conf")

AGENT_ID = "5f0e2d9c-3a1b-4c7d-9e8f-0a1b2c3d4e5f"
CUSTOMER_ID = "c0ffee00-1111-2222-3333-444455556666"
ACTIVATION_ID = "ac7a7e00-aaaa-bbbb-cccc-ddddeeeeffff"
CONFIG_DB_UUID = "0d1b2c3a-5e6f-4a7b-8c9d-aabbccddeeff"
PACKAGE_VERSION = "6.4.0.21"

SETTINGS_COLUMNS = '"Group" INTEGER, "Item" INTEGER, "Value" TEXT'
MANIFEST_COLUMNS = (
    ("ManifestGUID", "TEXT"), ("ObjectScope", "INTEGER"), ("ScanIntervalSeconds", "INTEGER"),
    ("DeltaGUID", "TEXT"), ("CurrentState", "INTEGER"), ("LastEventScan", "TEXT"),
    ("LastEventChangelistUpload", "TEXT"), ("LastEventDownloadSnapshot", "TEXT"),
    ("ManifestType", "INTEGER"), ("SnapshotUUID", "TEXT"), ("StartFragment", "INTEGER"),
    ("SnapshotHash", "INTEGER"), ("FragmentSize", "INTEGER"), ("CompressionFlag", "INTEGER"),
    ("ScanType", "INTEGER"),
)
MANIFEST_TYPES = {"VM": 1, "PC": 2, "SCA": 5}


def agent_time(moment):
    """A time as the agent stores scan times: 2024-05-01T09:15:02.000Z (UTC)."""
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + \
        "%03dZ" % (moment.microsecond // 1000)


def default_settings(backend_url="https://127.0.0.1:8443"):
    """The Settings rows of a provisioned agent: (group, item, value)."""
    now = agent_time(datetime.datetime.now(datetime.timezone.utc))
    return [
        (1, 3, AGENT_ID),
        (1, 8, CONFIG_DB_UUID),
        (2, 1, backend_url),
        (2, 2, "443"),
        (2, 3, "1"),
        (4, 120, "0"),
        (4, 123, "1"),
        (6, 1, "NONE"),
        (8, 1, "1"),
        (209, 1, "3600"),
        (209, 3, now),
        (209, 4, "0"),
        (209, 5, "200"),
        (209, 6, "0"),
    ]


def manifest(module, state=0, scanned_ago=600, uploaded_ago=600, interval=14400):
    """One Manifests row as a dict of the 15 columns, for module "VM", "PC", "SCA" or a number."""
    now = datetime.datetime.now(datetime.timezone.utc)
    kind = MANIFEST_TYPES.get(module, module)
    return {
        "ManifestGUID": str(uuid.uuid5(uuid.NAMESPACE_URL, "manifest/%s" % module)),
        "ObjectScope": 0,
        "ScanIntervalSeconds": interval,
        "DeltaGUID": str(uuid.uuid5(uuid.NAMESPACE_URL, "delta/%s" % module)),
        "CurrentState": state,
        "LastEventScan": agent_time(now - datetime.timedelta(seconds=scanned_ago)),
        "LastEventChangelistUpload": agent_time(now - datetime.timedelta(seconds=uploaded_ago)),
        "LastEventDownloadSnapshot": agent_time(now - datetime.timedelta(seconds=uploaded_ago)),
        "ManifestType": kind,
        "SnapshotUUID": str(uuid.uuid5(uuid.NAMESPACE_URL, "snapshot/%s" % module)),
        "StartFragment": 0,
        "SnapshotHash": 1234567,
        "FragmentSize": 0,
        "CompressionFlag": 0,
        "ScanType": 0,
    }


def default_manifests():
    return [manifest("VM"), manifest("PC"), manifest("SCA")]


@functools.lru_cache(maxsize=None)
def test_ca():
    """A throw-away CA made with the openssl command line, once per process: (cert PEM, key PEM)."""
    with tempfile.TemporaryDirectory(prefix="vexlor-e2e-ca-") as work:
        cert = os.path.join(work, "ca.crt")
        key = os.path.join(work, "ca.key")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/O=Vexlor Test/CN=Vexlor Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(cert) as c, open(key) as k:
            return c.read(), k.read()


class SampleAgent:
    """A sample agent installation under construction. ``stage`` is a host directory of the
    test's own; the layout goes to ``stage/root``, utility stubs to ``stage/stub-bin``."""

    def __init__(self, stage):
        self.stage = stage
        self.root = os.path.join(stage, "root")
        self.stub_bin = os.path.join(stage, "stub-bin")
        os.makedirs(self.root, exist_ok=True)
        os.makedirs(self.stub_bin, exist_ok=True)
        self.fifos = []          # made inside the namespace (a copy would block on them)
        self.hardlinks = []      # (path, target), made inside the namespace (a copy would split them)
        self.owners = []         # (path, uid, gid), set inside the namespace (a copy is root's)
        self.environment = {}    # extra environment of the tool

    # ---- generic layout -------------------------------------------------------------

    def host_path(self, path):
        """Where an absolute path of the namespace lives in the staging tree."""
        if not path.startswith("/"):
            raise ValueError("absolute path expected: %r" % path)
        covered = paths.TMPFS_ROOTS + paths.OVERLAY_ROOTS
        if not any(path == r or path.startswith(r + "/") for r in covered):
            raise ValueError("%r is outside the namespace's private mounts %r" % (path, covered))
        return os.path.join(self.root, path.lstrip("/"))

    def write(self, path, content, mtime=None, mode=None):
        target = self.host_path(path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.lexists(target) and not os.path.isdir(target):
            os.remove(target)
        with open(target, "wb") as out:
            out.write(content.encode() if isinstance(content, str) else content)
        if mode is not None:
            os.chmod(target, mode)
        if mtime is not None:
            self.set_mtime(path, mtime)
        return self

    def mkdir(self, path, mtime=None):
        os.makedirs(self.host_path(path), exist_ok=True)
        if mtime is not None:
            self.set_mtime(path, mtime)
        return self

    def symlink(self, path, target, mtime=None):
        link = self.host_path(path)
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
        if mtime is not None:
            self.set_mtime(path, mtime)
        return self

    def fifo(self, path):
        self.fifos.append(path)
        return self

    def hardlink(self, path, target):
        """A second name for the file at target (both in the same private mount)."""
        self.hardlinks.append((path, target))
        return self

    def chown(self, path, uid, gid=None):
        """Gives an entry (not what a link points to) to another user inside the namespace."""
        self.owners.append((path, uid, uid if gid is None else gid))
        return self

    def chmod(self, path, mode):
        os.chmod(self.host_path(path), mode)
        return self

    def remove(self, path):
        target = self.host_path(path)
        if os.path.islink(target) or os.path.isfile(target):
            os.remove(target)
        elif os.path.isdir(target):
            shutil.rmtree(target)
        return self

    def set_mtime(self, path, mtime):
        """mtime: seconds since the epoch; a link gets the time itself, not its target."""
        os.utime(self.host_path(path), (mtime, mtime), follow_symlinks=False)
        return self

    def exists(self, path):
        return os.path.lexists(self.host_path(path))

    # ---- the agent's pieces -----------------------------------------------------------

    def log_config(self, text=None, level=None):
        """The tool's log configuration; by default the shipped sample. ``level`` replaces
        the level of every logger (e.g. "trace")."""
        if text is None:
            with open(SAMPLE_LOG_CONFIG) as sample:
                text = sample.read()
        if level is not None:
            text = "\n".join(
                line.split("=")[0] + "= " + level if line.strip().startswith("logging.loggers.")
                and line.split("=")[0].strip().endswith(".level") else line
                for line in text.splitlines()) + "\n"
        return self.write(paths.LOG_CONFIG_FILE, text)

    def conf(self, text=None, **properties):
        """The agent's .conf property file, from raw text or key=value properties."""
        if text is None:
            values = {"CustomerId": CUSTOMER_ID, "ActivationId": ACTIVATION_ID, "LogLevel": "5",
                      "SudoUser": "root", "UserGroup": "wheel", "UseSudo": "0", "SudoCommand": "sudo"}
            values.update(properties)
            text = "".join("%s=%s\n" % (k, v) for k, v in values.items() if v is not None)
        return self.write(paths.CONF_FILE, text)

    def vagent_config(self, document=None, raw=None):
        """The agent's JSON configuration; by default one "certs" entry for OSX naming the CA file."""
        if raw is None:
            if document is None:
                document = {"certs": [{"os": "OSX", "cafile": paths.CA_FILE},
                                      {"os": "Linux", "cafile": "/etc/vexlor-cloud-agent/cert/ca.crt"}]}
            raw = json.dumps(document, indent=2)
        return self.write(paths.AGENT_CONFIG_FILE, raw)

    def ca_certificate(self, pem=None, path=paths.CA_FILE):
        return self.write(path, pem if pem is not None else test_ca()[0])

    def config_db(self, settings=None, manifests=None, path=paths.AGENT_DB):
        """The agent's configuration database, written with sqlite3: Settings rows as
        (group, item, value) tuples and Manifests rows as dicts (see manifest())."""
        settings = default_settings() if settings is None else settings
        manifests = default_manifests() if manifests is None else manifests
        target = self.host_path(path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.lexists(target):
            os.remove(target)
        db = sqlite3.connect(target)
        try:
            db.execute("CREATE TABLE Settings (%s)" % SETTINGS_COLUMNS)
            db.execute("CREATE TABLE Manifests (%s)" % ", ".join('"%s" %s' % c for c in MANIFEST_COLUMNS))
            db.executemany("INSERT INTO Settings VALUES (?, ?, ?)", settings)
            db.executemany(
                "INSERT INTO Manifests VALUES (%s)" % ", ".join("?" * len(MANIFEST_COLUMNS)),
                [tuple(row[name] for name, _ in MANIFEST_COLUMNS) for row in manifests])
            db.commit()
        finally:
            db.close()
        return self

    def app_bundle(self):
        """The application folder with the agent's executable: a copy of sleep(1), so a
        started agent (Scenario.start_agent()) is a real process running from that path."""
        with open(shutil.which("sleep"), "rb") as sleep:
            self.write(paths.AGENT_EXECUTABLE, sleep.read(), mode=0o755)
        return self.write(paths.INSTALL_PATH + "/Contents/Info.plist",
                          "<plist><dict><key>CFBundleShortVersionString</key>"
                          "<string>%s</string></dict></plist>\n" % PACKAGE_VERSION)

    def logs_dir(self):
        return self.mkdir(paths.LOG_DIR)

    # ---- utilities and environment ----------------------------------------------------

    def stub(self, name, stdout="", stderr="", exit_code=0):
        """A program first on the tool's PATH that prints fixed texts and exits."""
        body = ""
        if stdout:
            body += "printf '%%s' %s\n" % _sh_quote(stdout)
        if stderr:
            body += "printf '%%s' %s >&2\n" % _sh_quote(stderr)
        body += "exit %d\n" % exit_code
        return self.stub_script(name, body)

    def stub_script(self, name, body):
        """A program first on the tool's PATH running the given /bin/sh script body."""
        path = os.path.join(self.stub_bin, name)
        with open(path, "w") as out:
            out.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return self

    def pkgutil_stub(self, version=PACKAGE_VERSION):
        """pkgutil answering --pkg-info for the agent's package as the target's would."""
        return self.stub_script("pkgutil", (
            'if [ "$1" = "--pkg-info" ] && [ "$2" = "com.vexlor.cloud-agent" ]; then\n'
            "  printf 'package-id: com.vexlor.cloud-agent\\nversion: %s\\nvolume: /\\n"
            "location: /\\ninstall-time: 1714554902\\n'\n"
            "  exit 0\n"
            "fi\n"
            'echo "No receipt for \'$2\' found at \'/\'." >&2\n'
            "exit 1\n") % version)

    def env(self, name, value):
        self.environment[name] = value
        return self

    # ---- everything at once ------------------------------------------------------------

    def standard(self):
        """A healthy, provisioned installation: every file the tool reads, and pkgutil."""
        (self.logs_dir().log_config().conf().vagent_config().ca_certificate()
         .config_db().app_bundle().pkgutil_stub())
        return self


def _sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"
