"""Runs inside private mount and process namespaces (started by harness.py through
``unshare --mount --propagation private --pid --fork --mount-proc``): puts private file
systems over the tool's fixed paths, copies the staged installation onto them, starts the
scenario's processes, runs the tool, and writes what happened to a JSON file outside the
namespaces. Usage: python3 -m vexlor_e2e.namespace_run PLAN.json

The process namespace makes the process table the tool sees the scenario's own: this
runner, the processes it starts and the tool. When the runner ends, the kernel ends every
process left in it.

Mounts made (all vanish with the namespace):
  /Library, /Applications  tmpfs
  /etc                     overlay (host /etc read-only below, writes go to a tmpfs)
  /dev                     overlay, so a datagram socket can be bound at /dev/log
"""

import hashlib
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

from . import paths


SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")


def mount(*args):
    subprocess.run(["mount"] + list(args), check=True)


def overlay(target, scratch):
    name = target.strip("/").replace("/", "-")
    upper = os.path.join(scratch, name + "-upper")
    work = os.path.join(scratch, name + "-work")
    os.makedirs(upper)
    os.makedirs(work)
    mount("-t", "overlay", "overlay", "-o",
          "lowerdir=%s,upperdir=%s,workdir=%s" % (target, upper, work), target)


def private_mounts(scratch, outer_namespace):
    # Nothing done here may reach the host: refuse to go on unless this is our own namespace.
    if os.readlink("/proc/self/ns/mnt") == outer_namespace:
        raise SystemExit("namespace_run must run in a private mount namespace")
    mount("-t", "tmpfs", "tmpfs", scratch)
    for root in paths.TMPFS_ROOTS:
        mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", root)
    for root in paths.OVERLAY_ROOTS + ("/dev",):
        overlay(root, scratch)


def extra_mounts(mounts):
    for extra in mounts:
        os.makedirs(extra["target"], exist_ok=True)
        options = "size=%d,mode=%o" % (extra["size"], extra["mode"])
        mount("-t", "tmpfs", "-o", options + (",ro" if extra["read_only"] else ""), "tmpfs", extra["target"])


def lay_out(plan):
    stage_root = plan["stage_root"]
    for top in sorted(os.listdir(stage_root)):
        shutil.copytree(os.path.join(stage_root, top), "/" + top, symlinks=True, dirs_exist_ok=True)
    for fifo in plan["fifos"]:
        os.makedirs(os.path.dirname(fifo), exist_ok=True)
        if os.path.lexists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)
    for path, target in plan.get("hardlinks", []):
        os.link(target, path)
    for path, uid, gid in plan.get("owners", []):
        os.chown(path, uid, gid, follow_symlinks=False)


class SyslogCapture:
    """A datagram socket at /dev/log, where the C library's syslog() sends its lines."""

    def __init__(self):
        if os.path.lexists("/dev/log"):
            os.remove("/dev/log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/dev/log")
        os.chmod("/dev/log", 0o666)

    def drain(self):
        lines = []
        self.sock.setblocking(False)
        while True:
            try:
                lines.append(parse_syslog(self.sock.recv(65536).decode("utf-8", "replace")))
            except BlockingIOError:
                return lines


def parse_syslog(datagram):
    """'<10>Dec 16 06:59:22 ident[pid]: text' -> {priority, facility, ident, message, raw}."""
    record = {"raw": datagram, "priority": None, "facility": None, "ident": "", "message": datagram}
    if datagram.startswith("<") and ">" in datagram:
        code, rest = datagram[1:].split(">", 1)
        if code.isdigit():
            record["priority"] = int(code) & 7
            record["facility"] = int(code) >> 3
        # The time stamp is the first 15 characters ("Mmm dd hh:mm:ss") and a blank.
        header, _, message = rest[16:].partition(": ")
        record["ident"] = header
        record["message"] = message
    return record


def wait_for_fifo_open(pid, deadline):
    """True once the process sleeps in open() of a FIFO that has no writer yet."""
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/wchan" % pid) as wchan:
                if wchan.read().strip() == "wait_for_partner":
                    return True
        except OSError:
            return False
        time.sleep(0.01)
    return False


def wait_for_path(path, deadline):
    while time.monotonic() < deadline:
        if os.path.lexists(path):
            return True
        time.sleep(0.01)
    return False


def wait_for_prefix(process, directory, prefix, deadline):
    """True once an entry whose name starts with prefix appears in directory (polled often);
    False when the process ends first."""
    while time.monotonic() < deadline and process.poll() is None:
        try:
            if any(name.startswith(prefix) for name in os.listdir(directory)):
                return True
        except OSError:
            pass
        time.sleep(0.0005)
    return False


def write_fifo(path, data, deadline):
    """Writes to a FIFO once a reader has it open; False when none comes before the deadline."""
    while time.monotonic() < deadline:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # ENXIO: nobody reads (yet, or any more)
            time.sleep(0.01)
            continue
        try:
            os.set_blocking(fd, True)
            os.write(fd, data)
            return True
        finally:
            os.close(fd)
    return False


def fill(path):
    """Writes a file until its file system has no room left; True when it got full."""
    chunk = b"\0" * 65536
    with open(path, "wb", buffering=0) as out:
        try:
            while True:
                out.write(chunk)
        except OSError:
            pass
        try:
            while True:
                out.write(b"\0")
        except OSError as error:
            return error.errno == 28  # ENOSPC


def is_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def run_steps(process, steps, deadline, events):
    """Drives a running tool through the scenario's steps; each step's outcome goes to events."""
    for step in steps:
        kind = step["do"]
        if kind not in ("check_alive", "sleep") and process.poll() is not None:
            events.append({"step": kind, "ok": False, "skipped": "the tool had already ended"})
            continue
        if kind == "wait_fifo_open":
            events.append({"step": kind, "ok": wait_for_fifo_open(process.pid, deadline)})
        elif kind == "wait_path":
            events.append({"step": kind, "path": step["path"], "ok": wait_for_path(step["path"], deadline)})
        elif kind == "signal":
            process.send_signal(getattr(signal, step["signal"]))
            events.append({"step": kind, "signal": step["signal"]})
        elif kind == "sleep":
            time.sleep(step["seconds"])
            events.append({"step": kind})
        elif kind == "check_alive":
            events.append({"step": kind, "alive": is_alive(process.pid)})
        elif kind == "wait_prefix":
            events.append({"step": kind,
                           "ok": wait_for_prefix(process, step["directory"], step["prefix"], deadline)})
        elif kind == "fill":
            events.append({"step": kind, "path": step["path"], "ok": fill(step["path"])})
        elif kind == "write_fifo":
            events.append({"step": kind, "path": step["path"],
                           "ok": write_fifo(step["path"], step["data"].encode(), deadline)})
        else:
            raise ValueError("unknown step %r" % kind)


def file_digest(path, limit=64 * 1024 * 1024):
    """SHA-256 of a regular file's bytes (None when it is larger than limit or unreadable)."""
    try:
        if os.path.getsize(path) > limit:
            return None
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def describe_tree(top):
    """Every entry below top: relative path -> {type, size, mode, target, mtime, uid, gid, sha256}
    (sha256 for regular files only)."""
    entries = {}
    if not os.path.lexists(top):
        return None
    for directory, dirnames, filenames in os.walk(top):
        for name in sorted(dirnames + filenames):
            full = os.path.join(directory, name)
            info = os.lstat(full)
            kind = ("link" if os.path.islink(full) else "dir" if os.path.isdir(full)
                    else "fifo" if stat.S_ISFIFO(info.st_mode) else "file")
            entries[os.path.relpath(full, top)] = {
                "type": kind, "size": info.st_size, "mode": stat.S_IMODE(info.st_mode), "mtime": info.st_mtime,
                "uid": info.st_uid, "gid": info.st_gid,
                "sha256": file_digest(full) if kind == "file" else None,
                "target": os.readlink(full) if kind == "link" else None}
        # os.walk does not descend into links to directories; keep it that way.
    return entries


def read_text(path, limit=4 * 1024 * 1024):
    try:
        if not os.path.isfile(path) or os.path.islink(path):
            return None
        with open(path, "rb") as f:
            return f.read(limit).decode("utf-8", "replace")
    except OSError:
        return None


def is_utf8(path):
    try:
        with open(path, "rb") as f:
            f.read().decode("utf-8", "strict")
        return True
    except (OSError, UnicodeDecodeError):
        return False


def collect(plan):
    result = {"trees": {}, "files": {}, "not_utf8": []}
    for top in plan["collect_trees"]:
        result["trees"][top] = describe_tree(top)
    for path in plan["collect_files"]:
        result["files"][path] = read_text(path)
    for directory in plan["working_dirs"]:
        tree = result["trees"].get(directory) or describe_tree(directory) or {}
        for name, entry in tree.items():
            if "/" not in name and entry["type"] == "file" and name.startswith("VexlorHealthCheckResult_"):
                result["files"][os.path.join(directory, name)] = read_text(os.path.join(directory, name))
                if not is_utf8(os.path.join(directory, name)):
                    result["not_utf8"].append(os.path.join(directory, name))
    return result


def start_processes(argvs):
    return [subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, cwd="/") for argv in argvs]


def wait_for_paths(paths_to_wait_for, deadline):
    for path in paths_to_wait_for:
        while not os.path.lexists(path) and time.monotonic() < deadline:
            time.sleep(0.02)


def stop_processes(processes):
    for process in processes:
        if process.poll() is None:
            process.kill()
        process.wait()


def run_tool(plan, syslog):
    env = {"PATH": plan["stub_bin"] + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
           "LANG": "C.UTF-8", "TZ": "UTC"}
    for name in SANITIZER_OPTIONS:
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(plan["env"])
    started = time.monotonic()
    deadline = started + plan["timeout"]
    earlier = []
    for _ in range(plan.get("successive", 1) - 1):
        done = subprocess.run([plan["binary"]] + plan["args"], stdin=subprocess.DEVNULL, capture_output=True,
                              env=env, cwd=plan.get("cwd", "/"), timeout=max(1.0, deadline - time.monotonic()))
        earlier.append({"exit_code": done.returncode, "stdout": done.stdout.decode("utf-8", "replace"),
                        "stderr": done.stderr.decode("utf-8", "replace")})
    closed_fds = plan.get("closed_fds", [])

    tool_user = plan.get("tool_user")

    def close_streams():  # in the child, after its standard streams were set up
        for fd in closed_fds:
            os.close(fd)

    def as_tool_user():
        os.setgroups([])
        os.setgid(tool_user)
        os.setuid(tool_user)

    def prepare_child():
        close_streams()
        if tool_user is not None:
            as_tool_user()

    processes = [subprocess.Popen([plan["binary"]] + plan["args"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                  cwd=plan.get("cwd", "/"),
                                  preexec_fn=prepare_child if closed_fds or tool_user is not None else None)
                 for _ in range(plan.get("copies", 1))]
    process = processes[0]
    outputs = [{} for _ in processes]

    def reader(output, name, stream):
        output[name] = stream.read()

    readers = [threading.Thread(target=reader, args=(output, n, s)) for p, output in zip(processes, outputs)
               for n, s in (("stdout", p.stdout), ("stderr", p.stderr))]
    output = outputs[0]
    for thread in readers:
        thread.start()
    events = []
    step_error = None
    try:
        run_steps(process, plan["steps"], deadline, events)
    except Exception as error:  # reported, and the tool is still waited for
        step_error = repr(error)
    timed_out = False
    for each in processes:
        try:
            each.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            timed_out = True
            each.kill()
            each.wait()
    for thread in readers:
        thread.join()
    time.sleep(0.05)  # datagrams are queued synchronously; this is only a margin
    return {
        "exit_code": process.returncode, "timed_out": timed_out, "step_error": step_error,
        "seconds": time.monotonic() - started, "events": events,
        "stdout": output.get("stdout", b"").decode("utf-8", "replace"),
        "stderr": output.get("stderr", b"").decode("utf-8", "replace"),
        "syslog": syslog.drain(),
        "others": earlier + [{"exit_code": p.returncode, "stdout": o.get("stdout", b"").decode("utf-8", "replace"),
                    "stderr": o.get("stderr", b"").decode("utf-8", "replace")}
                   for p, o in zip(processes[1:], outputs[1:])],
    }


def main(plan_path):
    with open(plan_path) as f:
        plan = json.load(f)
    private_mounts(plan["scratch"], plan["outer_namespace"])
    extra_mounts(plan.get("mounts", []))
    lay_out(plan)
    syslog = SyslogCapture()
    processes = start_processes(plan["processes"])
    wait_for_paths(plan.get("ready_paths", []), time.monotonic() + 30)
    try:
        result = run_tool(plan, syslog)
    finally:
        stop_processes(processes)
    result.update(collect(plan))
    with open(plan["result"], "w") as out:
        json.dump(result, out, indent=1)


if __name__ == "__main__":
    main(sys.argv[1])
