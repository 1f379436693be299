"""Whole-run benchmark of the installed vexlor-healthcheck.

Lays out a reference agent installation (by default 2,000 files below AppTools, 50 of them
executables, in folders six levels deep; 10,000 extra Settings rows; 20 manifests, or as
many Manifests rows as --manifests says; a loopback HTTPS backend), runs the installed tool on it several times inside private mount
and process namespaces (nothing on the machine changes), and prints side by side:

  - the tool's median wall time;
  - the median time of the work any run must do: one "file -b" per 500 executable
    candidates (files in the searched folders carrying an executable signature), the version
    pipeline, the two pgrep calls, one HTTPS POST with curl to the same backend and one
    copy of Config.db;
  - their ratio, the number of file spawns of one run and the tool's peak resident size
    (its own VmHWM, read as it exits).

With --scale-to N it then fills AppTools up to N files (the extra ones are not executables),
runs the tool again and prints the cost of one extra file in microseconds.

The file utility is wrapped by a script first on the tool's PATH that notes every call and
asks the host's file, describing an ELF executable as the target describes a Mach-O one; the
unavoidable work uses the same wrapper, so both sides pay the same for a spawn.

Needs root (Debian 12). Usage:
    cmake --install build --prefix build/e2e-prefix
    scripts/bench-run [--binary PATH] [--files 2000] [--executables 50] [--runs 5]
                      [--manifests 20] [--scale-to 20000] [--check] [--wrap 'heaptrack -o /tmp/run']
The large installation and the large database, each on its own:
    scripts/bench-run --files 100000 --executables 5000 --runs 3
    scripts/bench-run --manifests 1000000 --runs 3
    scripts/bench-run --headers 100000 --runs 3 --wrap 'taskset -c 0,1'  (100,000 candidates, two cores)
--check exits non-zero when a run failed, file was started more often than one call per
500 executable candidates and folder, or the report does not list every candidate (the
small form run by the test command does so).
"""

import argparse
import ctypes
import json
import os
import random
import shlex
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from vexlor_e2e import paths
from vexlor_e2e.commands import PGREP_BY_NAME_COMMAND, PGREP_BY_PATH_COMMAND, VERSION_COMMAND
from vexlor_e2e.loopback import Backend
from vexlor_e2e.harness import ensure_mount_points, find_tool_binary
from vexlor_e2e.healthy_agent import PGREP_STUB
from vexlor_e2e import namespace_run
from vexlor_e2e.sample_agent import MANIFEST_COLUMNS, SampleAgent, default_settings, manifest

SKIP = 77  # CTest's skip code: no root, no namespaces
APP_TOOLS = paths.AGENT_ROOT + "/AppTools"
SEARCHED_FOLDERS = (paths.INSTALL_PATH + "/Contents/MacOS", APP_TOOLS)
DEPTH = 6
BRANCHES = 2
EXTRA_SETTINGS = 10000
MANIFEST_COUNT = 20
FILE_ARGUMENTS_PER_CALL = 500  # as the tool asks
MACHO_HEADER = b"\xcf\xfa\xed\xfe\x07\x00\x00\x01\x03\x00\x00\x00\x02\x00\x00\x00"
PGREP_COMMANDS = (PGREP_BY_PATH_COMMAND, PGREP_BY_NAME_COMMAND)
EXECUTABLE_SIGNATURES = (b"\x7fELF", b"\xfe\xed\xfa\xce", b"\xfe\xed\xfa\xcf", b"\xce\xfa\xed\xfe",
                         b"\xcf\xfa\xed\xfe", b"\xca\xfe\xba\xbe", b"\xbe\xba\xfe\xca")

# Kinds of non-executable files an installation holds, written in turn.
RESOURCES = (
    ("plist", b"<?xml version=\"1.0\"?>\n<plist><dict><key>Name</key><string>tool</string></dict></plist>\n"),
    ("json", b"{\"name\": \"tool\", \"enabled\": true, \"items\": [1, 2, 3]}\n"),
    ("txt", b"Release notes\n\nNothing to see here.\n" * 4),
    ("png", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08\x06\x00\x00\x00" + bytes(64)),
    ("sh", b"#!/bin/sh\nexec \"$(dirname \"$0\")/tool\" \"$@\"\n"),
)


def file_wrapper(log):
    """The body of the file utility's stand-in: note the call (one line a spawn), ask the
    host's file, and describe each ELF executable, a line each, as a Mach-O one."""
    return ("echo \"$#\" >> %s\n"
            "/usr/bin/file \"$@\" | sed 's/^ELF.*executable.*/Mach-O 64-bit executable x86_64/'\n"
            % shlex.quote(log))


def folders_below(top):
    folders = [top]
    for folder in folders:
        depth = folder[len(top):].count("/")
        if depth < DEPTH:
            folders.extend("%s/d%d_%d" % (folder, depth, b) for b in range(BRANCHES))
    return folders


def write_tree(write, count, executables, executable_bytes, first=0, seed=20240601):
    """count files from number first on, spread over the AppTools folders; the first
    `executables` of them executables. write(path, data, mode) lays out one file."""
    folders = folders_below(APP_TOOLS)
    pick = random.Random(seed + first)
    for i in range(first, first + count):
        folder = folders[pick.randrange(len(folders))]
        if i < executables:
            write("%s/tool%d" % (folder, i), executable_bytes, 0o755)
        else:
            kind, data = RESOURCES[i % len(RESOURCES)]
            write("%s/res%d.%s" % (folder, i, kind), data, 0o755 if kind == "sh" else 0o644)


def add_manifest_rows(agent, count):
    """count more Manifests rows, of the nine scan modules in turn, each a GUID of its own;
    written straight into the database, so a million rows need no million dicts here."""
    templates = [manifest(m) for m in range(1, 10)]
    names = [name for name, _ in MANIFEST_COLUMNS]

    def rows():
        for i in range(count):
            row = dict(templates[i % len(templates)], ManifestGUID="bench-manifest-%08d" % i)
            yield tuple(row[name] for name in names)

    db = sqlite3.connect(agent.host_path(paths.AGENT_DB))
    try:
        db.executemany("INSERT INTO Manifests VALUES (%s)" % ", ".join("?" * len(names)), rows())
        db.commit()
    finally:
        db.close()


def write_headers(write, count):
    """count files below AppTools that start as a thin Mach-O executable does and hold no
    more: candidates the file utility is asked about (describing each as "Mach-O 64-bit
    x86_64 executable", which the tool does not count), at almost no cost of space."""
    folders = folders_below(APP_TOOLS)
    for i in range(count):
        write("%s/header%d" % (folders[i % len(folders)], i), MACHO_HEADER, 0o755)


def stage_installation(agent, backend_url, files, executables, call_log, manifests=MANIFEST_COUNT, headers=0):
    agent.standard()
    settings = default_settings(backend_url) + [
        (1000 + i // 100, i % 100, "setting value %d" % i) for i in range(EXTRA_SETTINGS)]
    base = [manifest(m) for m in ("VM", "PC", "SCA")] + [manifest(100 + i) for i in range(min(manifests, 20) - 3)]
    agent.config_db(settings=settings, manifests=base)
    if manifests > len(base):
        add_manifest_rows(agent, manifests - len(base))
    agent.stub_script("pgrep", PGREP_STUB).stub_script("file", file_wrapper(call_log))
    with open(shutil.which("sleep"), "rb") as sleep:
        program = sleep.read()
    write_tree(lambda path, data, mode: agent.write(path, data, mode=mode), files, executables, program)
    write_headers(lambda path, data, mode: agent.write(path, data, mode=mode), headers)


# ---- inside the namespaces ------------------------------------------------------------

def tool_environment(plan):
    # A sanitizer build's leak check stops the process with ptrace as it exits, which it
    # cannot do while this script traces the tool; leaks are the tests' business.
    return {"PATH": plan["stub_bin"] + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "TZ": "UTC",
            "ASAN_OPTIONS": "detect_leaks=0"}


def count_lines(path):
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return sum(1 for _ in f)


PTRACE_TRACEME, PTRACE_CONT, PTRACE_SETOPTIONS = 0, 7, 0x4200
PTRACE_O_TRACEEXIT, PTRACE_EVENT_EXIT = 0x40, 6


def ptrace(request, pid=0, data=0):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    return libc.ptrace(request, pid, None, ctypes.c_void_p(data))


def peak_resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def run_tool(plan):
    """One run: wall seconds, the tool's peak resident KiB, exit status. The tool is traced
    only to be stopped as it exits, when its own peak (not that of its children) can be
    read; under a wrapper the peak is the largest of the wrapper and its descendants."""
    traced = not plan["wrap"]
    started = time.monotonic()
    process = subprocess.Popen(shlex.split(plan["wrap"]) + [plan["binary"]], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=tool_environment(plan),
                               cwd="/", preexec_fn=(lambda: ptrace(PTRACE_TRACEME)) if traced else None)
    peak = None
    while True:
        _, status, usage = os.wait4(process.pid, 0)
        if not os.WIFSTOPPED(status):
            break
        forward = os.WSTOPSIG(status)
        if forward == signal.SIGTRAP:
            if status >> 16 == PTRACE_EVENT_EXIT:
                peak = peak_resident_kib(process.pid)
            else:  # stopped after exec: from now on, stop only when it exits
                ptrace(PTRACE_SETOPTIONS, process.pid, PTRACE_O_TRACEEXIT)
            forward = 0
        ptrace(PTRACE_CONT, process.pid, forward)
    seconds = time.monotonic() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    return seconds, peak if peak is not None else usage.ru_maxrss, process.returncode


def executable_candidates():
    candidates = []
    for top in SEARCHED_FOLDERS:
        for directory, _, names in os.walk(top):
            for name in names:
                path = os.path.join(directory, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        if f.read(4) in EXECUTABLE_SIGNATURES:
                            candidates.append(path)
    return candidates


def unavoidable_work(plan, candidates, copy_target):
    """The commands any run must start and the copy it must make, as the tool would."""
    env = tool_environment(plan)
    quiet = dict(shell=True, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/")
    started = time.monotonic()
    for first in range(0, len(candidates), FILE_ARGUMENTS_PER_CALL):
        batch = candidates[first:first + FILE_ARGUMENTS_PER_CALL]
        subprocess.run("file -b " + " ".join(shlex.quote(path) for path in batch), **quiet)
    subprocess.run(VERSION_COMMAND, **quiet)
    for command in PGREP_COMMANDS:
        subprocess.run(command, **quiet)
    # The reference upload must really reach the backend, or the comparison means nothing.
    subprocess.run("curl -sS -o /dev/null --max-time 30 --cacert %s -X POST %s/status" % (
        shlex.quote(paths.CA_FILE), plan["backend_url"]), check=True, **quiet)
    shutil.copyfile(paths.AGENT_DB, copy_target)
    return time.monotonic() - started


def reported_executables():
    """Entries of "Present Status" in the newest JSON report (None when there is none)."""
    reports = sorted(name for name in os.listdir(paths.WORKING_DIR)
                     if name.startswith("VexlorHealthCheckResult_") and name.endswith(".json"))
    if not reports:
        return None
    with open(os.path.join(paths.WORKING_DIR, reports[-1]), encoding="utf-8", errors="replace") as f:
        text = f.read()
    try:
        document = json.loads(text)
    except ValueError:
        return None
    return sum(len(node.get("Present Status", [])) for node in walk_json(document) if isinstance(node, dict))


def walk_json(node):
    yield node
    children = node.values() if isinstance(node, dict) else node if isinstance(node, list) else ()
    for child in children:
        yield from walk_json(child)


def measure(plan, runs):
    candidates = executable_candidates()
    copy_target = os.path.join(plan["scratch"], "Config.db.copy")
    tool, work, spawns, rss, exits = [], [], [], [], []
    for _ in range(runs):
        if os.path.exists(plan["call_log"]):
            os.remove(plan["call_log"])
        seconds, peak, code = run_tool(plan)
        spawns.append(count_lines(plan["call_log"]))
        tool.append(seconds)
        rss.append(peak)
        exits.append(code)
        work.append(unavoidable_work(plan, candidates, copy_target))
    return {"files": sum(len(names) for top in SEARCHED_FOLDERS[1:] for _, _, names in os.walk(top)),
            "candidates": len(candidates), "tool": tool, "work": work, "spawns": spawns, "rss_kib": rss,
            "exits": exits, "reported": reported_executables()}


def inside(plan_path):
    with open(plan_path) as f:
        plan = json.load(f)
    namespace_run.private_mounts(plan["scratch"], plan["outer_namespace"])
    namespace_run.lay_out(plan)
    syslog = namespace_run.SyslogCapture()
    agent = namespace_run.start_processes([[paths.AGENT_EXECUTABLE, "3600"]])
    try:
        results = [measure(plan, plan["runs"])]
        if plan["scale_to"] > plan["files"]:
            def write(path, data, mode):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as out:
                    out.write(data)
                os.chmod(path, mode)
            write_tree(write, plan["scale_to"] - plan["files"], 0, b"", first=plan["files"])
            results.append(measure(plan, plan["runs"]))
    finally:
        namespace_run.stop_processes(agent)
        syslog.drain()
    with open(plan["result"], "w") as out:
        json.dump(results, out)


# ---- outside ----------------------------------------------------------------------------

def median(values):
    return statistics.median(values)


def print_results(results, runs):
    header = ("files", "runs", "tool s", "unavoidable s", "ratio", "file spawns", "candidates", "peak RSS MiB",
              "reported")
    rows = []
    for r in results:
        tool, work = median(r["tool"]), median(r["work"])
        rows.append((str(r["files"]), str(runs), "%.3f" % tool, "%.3f" % work, "%.2f" % (tool / work),
                     str(max(r["spawns"])), str(r["candidates"]), "%.1f" % (max(r["rss_kib"]) / 1024.0),
                     str(r["reported"])))
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(header)]
    for row in (header,) + tuple(rows):
        print("  ".join(cell.rjust(width) for cell, width in zip(row, widths)))
    print("tool times s: " + "; ".join(", ".join("%.3f" % t for t in r["tool"]) for r in results))
    print("unavoidable times s: " + "; ".join(", ".join("%.3f" % t for t in r["work"]) for r in results))
    if len(results) == 2:
        small, large = results
        extra = large["files"] - small["files"]
        per_file = (median(large["tool"]) - median(small["tool"])) / extra * 1e6
        print("cost per extra non-executable file: %.1f us (%d extra files)" % (per_file, extra))


def problems(results):
    found = []
    for r in results:
        if any(code != 0 for code in r["exits"]):
            found.append("a run at %d files ended with status %s" % (r["files"], r["exits"]))
        if max(r["spawns"]) > -(-r["candidates"] // FILE_ARGUMENTS_PER_CALL) + len(SEARCHED_FOLDERS):
            found.append("file was started %d times for %d executable candidates" % (max(r["spawns"]),
                                                                                    r["candidates"]))
        if r["reported"] != r["candidates"]:
            found.append("the report lists %s executables, %d expected" % (r["reported"], r["candidates"]))
    return found


def main():
    parser = argparse.ArgumentParser(prog="bench-run", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=None, help="the installed tool (default: build/e2e-prefix)")
    parser.add_argument("--files", type=int, default=2000, help="files below AppTools")
    parser.add_argument("--executables", type=int, default=50, help="executables among them")
    parser.add_argument("--manifests", type=int, default=MANIFEST_COUNT, help="rows of the Manifests table")
    parser.add_argument("--headers", type=int, default=0,
                        help="files below AppTools holding only a Mach-O header (candidates the tool asks about)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scale-to", type=int, default=0, help="then fill AppTools up to this many files")
    parser.add_argument("--check", action="store_true", help="fail on a failed run or surplus file spawns")
    parser.add_argument("--wrap", default="", help="a command line the tool runs under, e.g. a heap profiler "
                        "(times and sizes are then the wrapper's)")
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        inside(args.inside)
        return 0
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("bench-run needs root and unshare (private mount namespaces); skipped", file=sys.stderr)
        return SKIP
    binary = os.path.abspath(args.binary) if args.binary else find_tool_binary()
    if not os.path.isfile(binary):
        print("installed tool not found at %s (run cmake --install first)" % binary, file=sys.stderr)
        return 2
    ensure_mount_points()
    os.umask(0o022)  # the tool trusts no working directory that others may write to
    with tempfile.TemporaryDirectory(prefix="vexlor-bench-") as work, Backend() as backend:
        agent = SampleAgent(os.path.join(work, "stage"))
        call_log = os.path.join(work, "file-calls")
        stage_installation(agent, backend.url, args.files, args.executables, call_log, args.manifests, args.headers)
        scratch = os.path.join(work, "ns-scratch")
        os.makedirs(scratch)
        plan = {"binary": binary, "stage_root": agent.root, "fifos": agent.fifos, "hardlinks": agent.hardlinks,
                "owners": agent.owners, "stub_bin": agent.stub_bin, "scratch": scratch,
                "call_log": call_log, "backend_url": backend.url, "runs": args.runs, "files": args.files, "wrap": args.wrap,
                "scale_to": args.scale_to, "result": os.path.join(work, "result.json"),
                "outer_namespace": os.readlink("/proc/self/ns/mnt")}
        plan_path = os.path.join(work, "plan.json")
        with open(plan_path, "w") as out:
            json.dump(plan, out)
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        subprocess.run(["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--mount-proc", "--",
                        sys.executable, os.path.abspath(__file__), "--inside", plan_path], env=env, check=True)
        with open(plan["result"]) as f:
            results = json.load(f)
    print_results(results, args.runs)
    found = problems(results)
    sys.stdout.flush()
    for problem in found:
        print("problem: " + problem, file=sys.stderr)
    return 1 if args.check and found else 0


if __name__ == "__main__":
    sys.exit(main())
