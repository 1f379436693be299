"""A SOCKS5 relay on 127.0.0.1 for scenarios, standard library only, served from a thread of
the test process (the tool's namespaces share the host's network). It accepts the no-
authentication method and CONNECT to loopback addresses, and relays both ways; with
drop_when, the first data the target sends while drop_when() is true ends the client's
connection with a reset instead of reaching it: a relay that passed the request on and
lost the answer."""

import os
import socket
import socketserver
import struct
import sys
import threading

# The tunnel's loop is the one the loopback servers share; they run as scripts from their folder.
SERVERS_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "servers"))
if SERVERS_DIR not in sys.path:
    sys.path.append(SERVERS_DIR)
import serving  # noqa: E402


def _read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("client closed during the SOCKS handshake")
        data += chunk
    return data


def _read_target(connection):
    """The (host, port) of a SOCKS5 CONNECT request, after the method negotiation."""
    version, methods = _read_exactly(connection, 2)
    if version != 5 or 0 not in _read_exactly(connection, methods):
        connection.sendall(b"\x05\xff")
        raise ConnectionError("no acceptable SOCKS method")
    connection.sendall(b"\x05\x00")
    version, command, _, address_type = _read_exactly(connection, 4)
    if address_type == 1:
        host = socket.inet_ntop(socket.AF_INET, _read_exactly(connection, 4))
    elif address_type == 4:
        host = socket.inet_ntop(socket.AF_INET6, _read_exactly(connection, 16))
    else:
        host = _read_exactly(connection, _read_exactly(connection, 1)[0]).decode("ascii", "replace")
    port = struct.unpack("!H", _read_exactly(connection, 2))[0]
    if version != 5 or command != 1:
        raise ConnectionError("only SOCKS5 CONNECT is relayed")
    return host, port


def _reset(connection):
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        relay = self.server.relay
        client = self.request
        try:
            host, port = _read_target(client)
        except (ConnectionError, OSError, ValueError):
            return
        relay.record("%s:%d" % (host, port))
        if host not in ("127.0.0.1", "::1", "localhost"):
            client.sendall(b"\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        try:
            upstream = socket.create_connection((host, port), timeout=10)
        except OSError:
            client.sendall(b"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        with upstream:
            client.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00")
            if serving.relay(client, upstream, hold_answer=relay.drop_when):
                _reset(client)


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class SocksRelay:
    """Listens from construction until close() (or the end of a with block); url is the
    proxy's address as an environment file names it, targets() the CONNECT targets seen."""

    def __init__(self, drop_when=None):
        self.drop_when = drop_when
        self._targets = []
        self._lock = threading.Lock()
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.relay = self
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()
        self.url = "socks5://127.0.0.1:%d" % self._server.server_address[1]

    def record(self, target):
        with self._lock:
            self._targets.append(target)

    def targets(self):
        with self._lock:
            return list(self._targets)

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
