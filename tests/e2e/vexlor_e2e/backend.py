"""A loopback HTTPS backend for scenarios and the demo: scripts/test-backend.py with a server
certificate for 127.0.0.1 issued by the sample installation's CA (sample_agent.test_ca()),
so the tool trusts it through the agent's own CA file."""

import json
import os
import subprocess
import sys
import tempfile
import time

from .sample_agent import REPO_ROOT, test_ca

BACKEND_SCRIPT = os.path.join(REPO_ROOT, "scripts", "test-backend.py")


def _issue_server_certificate(work):
    ca_pem, ca_key_pem = test_ca()
    paths = {name: os.path.join(work, name) for name in
             ("ca.crt", "ca.key", "server.key", "server.csr", "server.crt", "server.ext")}
    with open(paths["ca.crt"], "w") as out:
        out.write(ca_pem)
    with open(paths["ca.key"], "w") as out:
        out.write(ca_key_pem)
    with open(paths["server.ext"], "w") as out:
        out.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                  "basicConstraints=critical,CA:FALSE\n")
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", paths["server.key"], "-out", paths["server.csr"],
                    "-subj", "/O=Vexlor Test/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", paths["server.csr"], "-CA", paths["ca.crt"],
                    "-CAkey", paths["ca.key"], "-CAcreateserial", "-days", "30", "-sha256",
                    "-extfile", paths["server.ext"], "-out", paths["server.crt"]], **quiet)
    return paths["server.crt"], paths["server.key"]


class LoopbackBackend:
    """Runs the test backend on a free port of 127.0.0.1 while used as a context manager.

    statuses: the HTTP statuses to answer, one per request (the last repeats);
    mode: "respond", "reset", "hang" or "huge" (see scripts/test-backend.py)."""

    def __init__(self, statuses="200", mode="respond"):
        self.statuses = statuses
        self.mode = mode
        self.port = None
        self._tmp = None
        self._process = None

    @property
    def url(self):
        return "https://127.0.0.1:%d" % self.port

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vexlor-backend-")
        work = self._tmp.name
        cert, key = _issue_server_certificate(work)
        self._log = os.path.join(work, "requests.jsonl")
        port_file = os.path.join(work, "port")
        self._process = subprocess.Popen(
            [sys.executable, BACKEND_SCRIPT, "--cert", cert, "--key", key, "--log", self._log,
             "--port-file", port_file, "--mode", self.mode, "--statuses", self.statuses],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 15
        while not os.path.exists(port_file):
            if self._process.poll() is not None or time.monotonic() > deadline:
                self.__exit__(None, None, None)
                raise RuntimeError("the test backend did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read().strip())
        return self

    def requests(self):
        """The requests seen so far, as the backend logged them."""
        if not os.path.exists(self._log):
            return []
        with open(self._log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def __exit__(self, *exc):
        if self._process is not None:
            self._process.terminate()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            if self._process.stderr:
                self._process.stderr.close()
            self._process = None
        if self._tmp is not None:
            self._tmp.cleanup()
            self._tmp = None
        return False
