"""What the loopback test servers share: the port file a server announces itself with, and
the loop that passes a tunnel's bytes both ways (standard library only)."""

import os
import select


def publish_port(path, port):
    """Writes the port to path whole (write, then rename): a reader never sees half of it."""
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as port_file:
        port_file.write(str(port))
    os.replace(temporary, path)


def relay(client, upstream, hold_answer=None):
    """Passes data between client and upstream until one side closes or neither sends for
    30 s. With hold_answer, data from upstream that comes while hold_answer() is true is not
    passed on: the relay ends there and returns True, and the caller decides what the client
    sees. Returns False otherwise."""
    while True:
        readable, _, _ = select.select([client, upstream], [], [], 30)
        if not readable:
            return False
        for source in readable:
            data = source.recv(65536)
            if not data:
                return False
            if source is upstream and hold_answer is not None and hold_answer():
                return True
            (upstream if source is client else client).sendall(data)
