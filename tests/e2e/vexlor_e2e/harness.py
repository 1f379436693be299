"""Runs one scenario: a sample installation laid out by the test, the installed tool run on
it in a private mount namespace, and what it did returned as a RunResult."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

from . import paths
from .loopback import Backend
from .sample_agent import SampleAgent

HERE = os.path.dirname(os.path.abspath(__file__))

# "<time> <priority> <logger> [<thread id>]:<text>", the sample log configuration's pattern.
LOG_LINE = re.compile(r"^\S+ (?P<priority>\S+) \S+ \[\d+\]:(?P<text>.*)$")


def find_tool_binary():
    """The installed tool: $VEXLOR_E2E_BINARY (set by CTest), else the default install prefix
    of a build in ./build."""
    binary = os.environ.get("VEXLOR_E2E_BINARY")
    if not binary:
        binary = os.path.join(HERE, "..", "..", "..", "build", "e2e-prefix", "bin", "vexlor-healthcheck")
    return os.path.abspath(binary)


def ensure_mount_points():
    """The namespace mounts over /Library and /Applications; the empty directories must
    exist on the host once (they stay empty there)."""
    for root in paths.TMPFS_ROOTS:
        if not os.path.isdir(root):
            os.makedirs(root, mode=0o755, exist_ok=True)


class RunResult:
    """What one run of the tool did."""

    def __init__(self, data):
        self.data = data
        self.exit_code = data["exit_code"]
        self.timed_out = data["timed_out"]
        self.stdout = data["stdout"]
        self.stderr = data["stderr"]
        self.seconds = data["seconds"]
        self.events = data["events"]
        self.syslog = data["syslog"]          # records: priority, facility, ident, message, raw
        self.trees = data["trees"]            # directory -> {relative path: entry} or None
        self.files = data["files"]            # path -> text, or None when absent
        self.others = data.get("others", [])  # earlier or simultaneous runs: exit_code, stdout, stderr
        self.not_utf8 = data.get("not_utf8", [])  # result files whose bytes are not UTF-8

    @property
    def stdout_lines(self):
        return self.stdout.splitlines()

    @property
    def stderr_lines(self):
        return self.stderr.splitlines()

    @property
    def syslog_messages(self):
        return [record["message"] for record in self.syslog]

    def tree(self, directory=paths.WORKING_DIR):
        """Entries below a directory, from the closest collected tree holding it (None when
        the directory did not exist or was not collected)."""
        if directory in self.trees:
            return self.trees[directory]
        for top, entries in self.trees.items():
            if entries is not None and directory.startswith(top + "/"):
                inner = directory[len(top) + 1:]
                if entries.get(inner, {}).get("type") != "dir":
                    return None
                return {name[len(inner) + 1:]: entry for name, entry in entries.items()
                        if name.startswith(inner + "/")}
        return None

    def listing(self, directory=paths.WORKING_DIR):
        """Names directly inside a collected directory (None when it did not exist)."""
        tree = self.tree(directory)
        return None if tree is None else sorted(name for name in tree if "/" not in name)

    def reports(self, directory=paths.WORKING_DIR):
        """Result files in the working directory: name -> text."""
        prefix = directory + "/"
        return {path[len(prefix):]: text for path, text in self.files.items()
                if path.startswith(prefix) and "/" not in path[len(prefix):]
                and path[len(prefix):].startswith("VexlorHealthCheckResult_")}

    def detail_reports(self, directory=paths.WORKING_DIR):
        """The JSON detail reports among the result files, parsed, in name order."""
        return [json.loads(text) for name, text in sorted(self.reports(directory).items()) if name.endswith(".json")]

    def file(self, path):
        return self.files.get(path)

    def log_lines(self, log_file=None):
        """The tool's log (as the sample log configuration formats it) as 'Priority text'
        entries, time stamp, logger name and thread id removed; a message spanning several
        lines stays one entry."""
        entries = []
        for line in (self.file(log_file or paths.TOOL_LOG_FILE) or "").splitlines():
            match = LOG_LINE.match(line)
            if match:
                entries.append(match.group("priority") + " " + match.group("text"))
            elif entries:
                entries[-1] += "\n" + line
        return entries

    def describe(self):
        return ("exit %r%s\n--- stdout\n%s--- stderr\n%s--- syslog\n%s" % (
            self.exit_code, " (timed out)" if self.timed_out else "", self.stdout, self.stderr,
            "".join(m + "\n" for m in self.syslog_messages)))


class Scenario:
    """A sample installation (``agent``, a SampleAgent) and how to run the tool on it.

    Typical use:
        scenario = Scenario()
        scenario.agent.standard().conf(LogFileDir="/Library/AltLogs")
        result = scenario.run("runPatch")
    """

    def __init__(self, binary=None, keep=False):
        # The tool trusts no working directory that others may write to; the staged
        # directories get the usual modes whatever the caller's umask.
        os.umask(0o022)
        self.binary = binary or find_tool_binary()
        self._tmp = tempfile.TemporaryDirectory(prefix="vexlor-e2e-")
        self.stage = self._tmp.name
        self.keep = keep
        self.agent = SampleAgent(self.stage)
        self.steps = []
        self.processes = []
        self.mounts = []
        self.copies = 1
        self.successive = 1
        self.closed_fds = []
        self.tool_user = None
        self.ready_paths = []
        self.working_dirs = [paths.WORKING_DIR]
        self.collect_trees = [paths.LOG_DIR]
        self.collect_files = [paths.TOOL_LOG_FILE]
        self.timeout = 120

    # ---- what to do while the tool runs --------------------------------------------------

    def step(self, do, **details):
        """Adds a step run while the tool runs, in order: wait_fifo_open, wait_path (path),
        signal (signal="SIGTERM"), sleep (seconds), check_alive, write_fifo (path, data),
        fill (path: a file written until its file system is full), wait_prefix (directory,
        prefix: an entry of that name start appears)."""
        self.steps.append(dict(do=do, **details))
        return self

    def start_process(self, *argv):
        """A process started in the namespace before the tool and killed after it (the
        namespace has its own process table: the tool sees only these and itself)."""
        self.processes.append(list(argv))
        return self

    def wait_before_run(self, path):
        """The tool starts only once a started process has made this path (at most 30 s)."""
        self.ready_paths.append(path)
        return self

    def start_agent(self):
        """The sample agent's executable running (see SampleAgent.app_bundle())."""
        return self.start_process(paths.AGENT_EXECUTABLE, "3600")

    def mount_tmpfs(self, directory, size, mode=0o755, read_only=False):
        """A tmpfs of `size` bytes on a directory under /Library, mounted before the layout
        is copied in (so what the scenario lays out below it lands on it)."""
        self.mounts.append({"target": directory, "size": size, "mode": mode, "read_only": read_only})
        return self

    def simultaneous_runs(self, count):
        """Starts `count` tool processes at once; the first is the RunResult, the others its
        `others` (exit_code, stdout, stderr). Steps act on the first."""
        self.copies = count
        return self

    def successive_runs(self, count):
        """Runs the tool `count` times, each as soon as the one before has ended; the last is
        the RunResult, the earlier ones its `others` in order. Steps act on the last."""
        self.successive = count
        return self

    def closed_streams(self, *fds):
        """Starts the tool with these of its descriptors 0, 1 and 2 closed."""
        self.closed_fds = list(fds)
        return self

    def run_as(self, uid):
        """Runs the tool under this user id (and group id) instead of root."""
        self.tool_user = uid
        return self

    # ---- what to bring back --------------------------------------------------------------

    def collect_tree(self, directory):
        self.collect_trees.append(directory)
        return self

    def collect_file(self, path):
        self.collect_files.append(path)
        return self

    def working_dir(self, directory):
        """Another working directory whose result files are brought back (e.g. after LogFileDir)."""
        self.working_dirs.append(directory)
        self.collect_trees.append(directory)
        return self

    # ---- running ---------------------------------------------------------------------------

    def run(self, *args):
        if not os.path.isfile(self.binary):
            raise FileNotFoundError("installed tool not found at %s (run cmake --install first)" % self.binary)
        ensure_mount_points()
        scratch = os.path.join(self.stage, "ns-scratch")
        os.makedirs(scratch, exist_ok=True)
        result_path = os.path.join(self.stage, "result.json")
        if os.path.exists(result_path):
            os.remove(result_path)
        plan = {
            "binary": self.binary, "args": list(args), "env": self.agent.environment,
            "stage_root": self.agent.root, "stub_bin": self.agent.stub_bin, "fifos": self.agent.fifos,
            "hardlinks": self.agent.hardlinks, "owners": self.agent.owners, "mounts": self.mounts,
            "copies": self.copies, "successive": self.successive, "closed_fds": self.closed_fds,
            "tool_user": self.tool_user,
            "scratch": scratch, "steps": self.steps, "timeout": self.timeout,
            "processes": self.processes, "ready_paths": self.ready_paths,
            "working_dirs": self.working_dirs, "collect_trees": self.collect_trees,
            "collect_files": self.collect_files, "result": result_path,
            "outer_namespace": os.readlink("/proc/self/ns/mnt"),
        }
        plan_path = os.path.join(self.stage, "plan.json")
        with open(plan_path, "w") as out:
            json.dump(plan, out, indent=1)
        env = dict(os.environ)
        env["PYTHONPATH"] = os.path.dirname(HERE) + os.pathsep + env.get("PYTHONPATH", "")
        completed = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--mount-proc", "--",
             sys.executable, "-m", "vexlor_e2e.namespace_run", plan_path],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=self.timeout + 60)
        if completed.returncode != 0 or not os.path.exists(result_path):
            raise RuntimeError("namespace runner failed (%d):\n%s%s" % (
                completed.returncode, completed.stdout.decode(errors="replace"),
                completed.stderr.decode(errors="replace")))
        with open(result_path) as f:
            return RunResult(json.load(f))

    def close(self):
        if not self.keep:
            self._tmp.cleanup()


class ScenarioTestCase(unittest.TestCase):
    """Base of the end-to-end tests: self.scenario() gives a fresh Scenario, cleaned up after."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("end-to-end scenarios need root (mount namespaces)")

    def scenario(self):
        scenario = Scenario()
        self.addCleanup(scenario.close)
        return scenario

    def standard_scenario(self):
        scenario = self.scenario()
        scenario.agent.standard()
        return scenario

    def detail_report(self, result):
        """The run's JSON detail report, parsed (exactly one must have been written)."""
        reports = result.detail_reports()
        self.assertEqual(len(reports), 1, result.describe())
        return reports[0]

    def assertRan(self, result, exit_code=0):
        self.assertFalse(result.timed_out, result.describe())
        self.assertEqual(result.exit_code, exit_code, result.describe())


class BackendScenarioTestCase(ScenarioTestCase):
    """A ScenarioTestCase with one loopback backend for the whole class: self.backend."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.backend = Backend()

    @classmethod
    def tearDownClass(cls):
        cls.backend.close()
        super().tearDownClass()
