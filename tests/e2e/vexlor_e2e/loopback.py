"""The loopback backend (tests/servers/test-backend.py) and CONNECT proxy (tests/servers/test-connect-proxy.py)
for scenarios. The tool's mount namespace shares the host's network, so servers started here
on 127.0.0.1 are reachable from the tool; their logs live in host directories the namespace
also sees (/tmp is not one of its private mounts)."""

import atexit
import functools
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from .sample_agent import REPO_ROOT, test_ca

BACKEND_SCRIPT = os.path.join(REPO_ROOT, "tests", "servers", "test-backend.py")
PROXY_SCRIPT = os.path.join(REPO_ROOT, "tests", "servers", "test-connect-proxy.py")


@functools.lru_cache(maxsize=None)
def backend_certificate():
    """A server certificate for 127.0.0.1 and localhost issued by the sample agent's CA
    (test_ca()), made with the openssl command line once per process: (certificate path,
    key path). The tool trusts it through the agent's own CA file."""
    work = tempfile.mkdtemp(prefix="vexlor-e2e-backend-cert-")
    atexit.register(shutil.rmtree, work, True)
    ca_pem, ca_key = test_ca()
    paths = {name: os.path.join(work, name) for name in ("ca.crt", "ca.key", "server.key", "server.csr",
                                                         "server.crt", "ext.cnf")}
    with open(paths["ca.crt"], "w") as out:
        out.write(ca_pem)
    with open(paths["ca.key"], "w") as out:
        out.write(ca_key)
    with open(paths["ext.cnf"], "w") as out:
        out.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", paths["server.key"], "-out", paths["server.csr"],
                    "-subj", "/O=Vexlor Test/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", paths["server.csr"], "-CA", paths["ca.crt"],
                    "-CAkey", paths["ca.key"], "-CAcreateserial", "-days", "30", "-sha256",
                    "-extfile", paths["ext.cnf"], "-out", paths["server.crt"]], **quiet)
    return paths["server.crt"], paths["server.key"]


class _Server:
    """A helper server process on 127.0.0.1, stopped by close() (also used as a context manager)."""

    def __init__(self, argv, directory):
        self.directory = directory
        port_file = os.path.join(directory, "port")
        self.process = subprocess.Popen(argv + ["--port-file", port_file])
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("%s did not start listening" % argv[1])
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def _records(self, name):
        path = os.path.join(self.directory or "", name)
        if self.directory is None or not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def close(self):
        """Stops the server and removes its directory (read its records before). Safe to
        call more than once."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        if self.directory is not None:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Backend(_Server):
    """tests/servers/test-backend.py with the sample agent's CA behind its certificate, listening
    from construction until close() (or the end of a with block).

    mode: respond, reset, hang, huge; statuses: "503,200" (one per request, the last repeats);
    hmac_ids: (agent id, activation id, customer id) to have signatures checked."""

    def __init__(self, mode="respond", statuses="200", hmac_ids=None):
        directory = tempfile.mkdtemp(prefix="vexlor-e2e-backend-")
        self.log_path = os.path.join(directory, "requests.jsonl")
        cert, key = backend_certificate()
        argv = [sys.executable, BACKEND_SCRIPT, "--cert", cert, "--key", key, "--log", self.log_path,
                "--mode", mode, "--statuses", statuses]
        if hmac_ids:
            argv += ["--hmac-ids", ",".join(hmac_ids)]
        super().__init__(argv, directory)
        self.url = "https://127.0.0.1:%d" % self.port

    def requests(self):
        """Requests seen, in order: dicts with method, path, headers ([name, value] pairs), signature."""
        return [r for r in self.seen() if "event" not in r]

    def seen(self):
        """Everything the backend logged, in order: the requests and, as {"event": "tls-failure",
        "error": ...}, the handshakes that failed."""
        return self._records("requests.jsonl")


class ConnectProxy(_Server):
    """tests/servers/test-connect-proxy.py; refuse: the status line answered to every CONNECT
    (e.g. "407 Proxy Authentication Required") instead of opening the tunnel."""

    def __init__(self, refuse=None):
        directory = tempfile.mkdtemp(prefix="vexlor-e2e-proxy-")
        argv = [sys.executable, PROXY_SCRIPT, "--log", os.path.join(directory, "connects.jsonl")]
        if refuse:
            argv += ["--refuse", refuse]
        super().__init__(argv, directory)
        self.url = "http://127.0.0.1:%d" % self.port

    def targets(self):
        return [r["target"] for r in self._records("connects.jsonl")]


def header(request, name):
    """The first value of a header in a recorded request (any letter case), or None."""
    for key, value in request["headers"]:
        if key.lower() == name.lower():
            return value
    return None
