#!/usr/bin/env python3
"""Loopback HTTP CONNECT proxy for the tests and the demo (standard library only).

Listens on 127.0.0.1 only and tunnels CONNECT requests to loopback targets
(127.0.0.1 or localhost); anything else is refused with 403. Each CONNECT it reads is
appended to a JSON-lines log: {"method": "CONNECT", "target": "127.0.0.1:PORT",
"allowed": true|false}. The chosen port is written to --port-file once listening.
With --refuse STATUS every CONNECT is answered with that status line instead (for
example "407 Proxy Authentication Required"), as a proxy that will not tunnel does.
"""

import argparse
import json
import socket
import socketserver
import threading

from serving import publish_port, relay

LOG_LOCK = threading.Lock()
LOOPBACK_HOSTS = {"127.0.0.1", "localhost"}


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--port-file", help="file that receives the port once listening")
    parser.add_argument("--log", required=True, help="JSON-lines file of the CONNECT requests seen")
    parser.add_argument("--refuse", help="status line answered to every CONNECT, e.g. '407 Proxy Authentication Required'")
    return parser.parse_args()


def append_log(path, record):
    with LOG_LOCK:
        with open(path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, sort_keys=True) + "\n")


def read_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk or len(data) > 65536:
            return None
        data += chunk
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        head = read_head(self.request)
        if head is None:
            return
        parts = head.split("\r\n", 1)[0].split()
        if len(parts) < 2 or parts[0] != "CONNECT":
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        target = parts[1]
        host, _, port = target.rpartition(":")
        allowed = host in LOOPBACK_HOSTS and port.isdigit() and not self.server.refuse
        append_log(self.server.log, {"method": "CONNECT", "target": target, "allowed": allowed})
        if not allowed:
            status = self.server.refuse or "403 Forbidden"
            self.request.sendall(("HTTP/1.1 %s\r\nContent-Length: 0\r\n\r\n" % status).encode("latin-1"))
            return
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            try:
                relay(self.request, upstream)
            except OSError:
                pass


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    args = parse_args()
    server = ProxyServer(("127.0.0.1", args.port), ProxyHandler)
    server.log = args.log
    server.refuse = args.refuse
    if args.port_file:
        publish_port(args.port_file, server.server_address[1])
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
