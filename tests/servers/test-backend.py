#!/usr/bin/env python3
"""Loopback HTTPS backend for the tests and the demo (standard library only).

Listens on 127.0.0.1 only. Every request it reads is appended to a JSON-lines log:
    {"method": ..., "path": ..., "headers": [[name, value], ...], "body_length": n,
     "signature": "valid" | "invalid" | "absent" | "unchecked"}
then answered as --mode says:
    respond  answer with the next status of --statuses (the last one repeats)
    reset    drop the connection with a TCP reset, no answer
    hang     never answer (until the process ends)
    huge     answer 200 with an endless chunked body
A client that fails the TLS handshake (for instance because it does not trust the
certificate) is logged as {"event": "tls-failure", "error": ...}.

With --hmac-ids AGENT,ACTIVATION,CUSTOMER the request signature (V-SIGNATURE) is checked
with the agent's signing scheme for module 2:
    key       = HMAC-SHA256(activation id, "VEXLOR-HMAC-V1\\n2\\n" + customer id + "\\n" + agent id)
    message   = method "\\n" path "\\n" V-TIMESTAMP "\\n" hex SHA-256 of the body
    signature = hex HMAC-SHA256(key, message)

The chosen port is written to --port-file once the server listens (write, then rename).

Example:
    test-backend.py --cert server.pem --key server.key --log /tmp/requests.jsonl \\
        --port-file /tmp/port --statuses 503,200
"""

import argparse
import hashlib
import hmac
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import threading

from serving import publish_port

SHUTDOWN = threading.Event()
LOG_LOCK = threading.Lock()


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--port-file", help="file that receives the port once listening")
    parser.add_argument("--log", required=True, help="JSON-lines file of the requests seen")
    parser.add_argument("--mode", choices=["respond", "reset", "hang", "huge"], default="respond")
    parser.add_argument("--statuses", default="200", help="comma-separated statuses, one per request")
    parser.add_argument("--hmac-ids", help="AGENT,ACTIVATION,CUSTOMER: check request signatures")
    return parser.parse_args()


def append_log(path, record):
    line = json.dumps(record, sort_keys=True) + "\n"
    with LOG_LOCK:
        with open(path, "a", encoding="utf-8") as log:
            log.write(line)
            log.flush()


def signature_state(ids, method, path, headers, body):
    if ids is None:
        return "unchecked"
    signature = headers.get("V-SIGNATURE")
    timestamp = headers.get("V-TIMESTAMP")
    if signature is None or timestamp is None:
        return "absent"
    agent_id, activation_id, customer_id = ids
    label = "VEXLOR-HMAC-V1\n2\n" + customer_id + "\n" + agent_id
    key = hmac.new(activation_id.encode(), label.encode(), hashlib.sha256).digest()
    message = "\n".join([method, path, timestamp, hashlib.sha256(body).hexdigest()])
    expected = hmac.new(key, message.encode(), hashlib.sha256).hexdigest()
    return "valid" if hmac.compare_digest(expected, signature) else "invalid"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - quiet
        pass

    def do_POST(self):
        self.handle_request()

    def do_GET(self):
        self.handle_request()

    def handle_request(self):
        config = self.server.config
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        # The request target as sent: http.server folds a leading "//" in self.path.
        words = self.requestline.split()
        target = words[1] if len(words) == 3 else self.path
        append_log(config.log, {
            "method": self.command,
            "path": target,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_length": len(body),
            "signature": signature_state(config.ids, self.command, target, self.headers, body),
        })
        getattr(self, "answer_" + config.mode)()

    def answer_respond(self):
        status = self.server.next_status()
        payload = json.dumps({"status": status}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()

    def answer_reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.rfile.close()  # drops the last other reference, so close() really closes
        self.connection.close()
        self.wfile = open(os.devnull, "wb")  # nothing more may reach the closed socket

    def answer_hang(self):
        SHUTDOWN.wait()
        self.close_connection = True

    def answer_huge(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"x" * 65536
        framed = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
        try:
            while not SHUTDOWN.is_set():
                self.wfile.write(framed)
        except OSError:
            pass
        self.close_connection = True


class LoopbackHttpsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, config, context):
        self.config = config
        self.context = context
        self.statuses = [int(s) for s in config.statuses.split(",") if s.strip()] or [200]
        self.status_lock = threading.Lock()
        super().__init__(("127.0.0.1", config.port), Handler)

    def next_status(self):
        with self.status_lock:
            return self.statuses.pop(0) if len(self.statuses) > 1 else self.statuses[0]

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a stuck client blocks nobody.
        # No Nagle delay: headers and body go out as separate writes, and waiting for the
        # client's delayed ACK would add some 40 ms to every answer.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            append_log(self.config.log, {"event": "tls-failure", "error": str(error)})
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (OSError, ValueError):
            pass
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        pass


def main():
    config = parse_args()
    config.ids = tuple(config.hmac_ids.split(",", 2)) if config.hmac_ids else None
    if config.ids is not None and len(config.ids) != 3:
        sys.exit("--hmac-ids needs AGENT,ACTIVATION,CUSTOMER")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(config.cert, config.key)
    server = LoopbackHttpsServer(config, context)
    if config.port_file:
        publish_port(config.port_file, server.server_address[1])
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        SHUTDOWN.set()


if __name__ == "__main__":
    main()
