"""Small programs that act at the moment the tool opens something, for scenarios that race
the tool: each is written into the staged tree and started beside the tool
(Scenario.start_process), under any account (setpriv), with the system's Python."""

SYSTEM_PYTHON = "/usr/bin/python3"

# Waits for the first IN_OPEN of the watched directory itself or of one of the given names
# inside it (inotify through ctypes: standard library only).
_WAIT_FOR_OPEN = r'''
import ctypes, os, struct, sys

def wait_for_open(directory, names, ready):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init()
    if fd < 0 or libc.inotify_add_watch(fd, directory.encode(), 0x20) < 0:  # IN_OPEN
        raise OSError(ctypes.get_errno(), "inotify on " + directory)
    open(ready, "w").close()
    while True:
        data = os.read(fd, 65536)
        offset = 0
        while offset < len(data):
            _, _, _, length = struct.unpack_from("iIII", data, offset)
            name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
            offset += 16 + length
            if name == "" and "" in names or name in names:
                return
'''

# argv: watched directory, the entry to swap, its replacement ("own": a directory of the
# account's own; anything else: a link to that path), ready file, done file.
SWAP_ON_OPEN = _WAIT_FOR_OPEN + r'''
watched, entry, replacement, ready, done = sys.argv[1:6]
wait_for_open(watched, ["", os.path.basename(entry)], ready)
os.rename(entry, entry + ".old")
if replacement == "own":
    os.mkdir(entry, 0o755)
else:
    os.symlink(replacement, entry)
open(done, "w").close()
'''

# argv: watched directory, the file to replace (inside it), its replacement, ready file, done
# file. Renames the replacement over the file the moment the file is opened.
RENAME_ON_OPEN = _WAIT_FOR_OPEN + r'''
watched, entry, replacement, ready, done = sys.argv[1:6]
wait_for_open(watched, [os.path.basename(entry)], ready)
os.rename(replacement, entry)
open(done, "w").close()
'''

# argv: the database, ready file, record file. Keeps a WAL-mode connection with committed,
# not yet checkpointed content, and closes it (which checkpoints and removes -wal and -shm
# when nobody else reads) the moment anything opens the database; then records what the
# database's folder holds (name -> [size, mtime]).
WAL_AGENT_CLOSING_ON_OPEN = _WAIT_FOR_OPEN + r'''
import json, sqlite3
database, ready, record = sys.argv[1:4]
connection = sqlite3.connect(database)
connection.execute("PRAGMA journal_mode=WAL")
connection.execute("CREATE TABLE AgentScratch(value TEXT)")
connection.executemany("INSERT INTO AgentScratch VALUES (?)", [("x" * 500,)] * 50)
connection.commit()
folder = os.path.dirname(database)
wait_for_open(folder, [os.path.basename(database)], ready)
connection.close()
listing = {}
for name in os.listdir(folder):
    info = os.lstat(os.path.join(folder, name))
    listing[name] = [info.st_size, info.st_mtime]
with open(record + ".tmp", "w") as out:
    json.dump(listing, out)
os.rename(record + ".tmp", record)
'''


def as_user(uid, *argv):
    """argv run under uid (and the group of the same number), without other groups."""
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"] + list(argv)
