#!/usr/bin/env python3
"""A scripted stand-in for the vendor's update service, for the updater's network tests.

It listens on 127.0.0.1 only, answers the POST endpoints ("version/", "update/", "recommend/") and serves
files with byte ranges, exactly as the running test scripted it, and logs every request it received (method,
path, Range, User-Agent, multipart fields). Faults can be injected per answer: a body cut after K bytes,
a stall, an error status, no range support, an empty body, a connection closed without any reply.

Control endpoints (used by the tests, never by the updater):
  POST /__script   body: JSON {"routes": {"/path": [answer, ...]}}; replaces the script and clears the log
  GET  /__log      the request log, one tab-separated line per request (see format_log_line)
  POST /__stop     ends the server

An answer is a JSON object; every key is optional:
  status       HTTP status (200)
  body         text of the body (UTF-8)
  size, seed   a generated body of `size` bytes: byte i is (i * 31 + seed) & 0xFF
  file         the bytes of this local file, mapped when the answer is sent (binary fixtures: archives, programs)
  ranges       honour "Range: bytes=N-" (true); false sends the whole body with 200
  length       send Content-Length (true); false ends the body by closing the connection
  headers      extra headers {name: value}
  redirect     send 302 with this Location
  fault        "cut" (declare the full length, send `cut_after` bytes, close),
               "stall" (send `cut_after` bytes, then wait `stall_seconds` and close),
               "close" (close the connection without a reply),
               "trickle" (declare the full length, then send the body at `rate` bytes per second until it is
               sent, the client goes away or the server stops),
               "endless" (after the body, the generated pattern of `seed` without end, until the client goes
               away or the server stops; give "length": false, as no length is true)
  delay        seconds to wait before answering
Each request to a path takes the next answer of its list; the last one repeats. A route whose path ends in "*"
answers every path that starts with the text before the "*" and has no route of its own (the longest such prefix
wins). Unknown paths get 404.

With --tls-cert and --tls-key a second listener on another port of 127.0.0.1 speaks https with that certificate
(same script and log); its port goes to --tls-port-file.

The server stops by itself: after --lifetime seconds, after --max-requests requests, when its parent
process goes away, or on POST /__stop.
"""

import argparse
import email.parser
import email.policy
import json
import mmap
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LISTEN_HOST = "127.0.0.1"
MAX_BODY = 4 * 1024 * 1024  # a request body larger than this is refused: the updater never sends one
MAX_STALL = 30.0
ENDLESS_BLOCK = 64 * 1024


def generated_bytes(size, seed):
    """The pattern a test can recompute: byte i is (i * 31 + seed) & 0xFF."""
    return bytes(((i * 31 + seed) & 0xFF) for i in range(size))


def file_bytes(path):
    """The bytes of a local file, mapped rather than read: a large file is answered at once."""
    with open(path, "rb") as f:
        if os.fstat(f.fileno()).st_size == 0:
            return b""
        return memoryview(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ))


def parse_multipart(content_type, body):
    """Returns [(name, value text)] of a multipart/form-data body, in order; [] when it is not one."""
    if not content_type.lower().startswith("multipart/form-data"):
        return []
    raw = b"Content-Type: " + content_type.encode("latin-1") + b"\r\nMIME-Version: 1.0\r\n\r\n" + body
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(raw)
    fields = []
    if not message.is_multipart():
        return fields
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        payload = part.get_payload(decode=True) or b""
        fields.append((name or "", payload.decode("utf-8", "replace")))
    return fields


def quote(text):
    return urllib.parse.quote(text, safe="")


def format_log_line(entry):
    """method TAB path TAB range TAB user-agent TAB fields, fields as name=value joined by '&', all %-quoted."""
    fields = "&".join(quote(n) + "=" + quote(v) for n, v in entry["fields"])
    return "\t".join([entry["method"], quote(entry["path"]), quote(entry["range"]), quote(entry["agent"]), fields])


class State:
    """The script and the log, shared by the handler threads."""

    def __init__(self, log_path, max_requests):
        self.lock = threading.Lock()
        self.routes = {}
        self.served = {}
        self.log = []
        self.log_path = log_path
        self.max_requests = max_requests
        self.request_count = 0
        self.stop = threading.Event()

    def set_script(self, script):
        routes = script.get("routes", {})
        if not isinstance(routes, dict):
            raise ValueError("routes must be an object")
        with self.lock:
            self.routes = {path: (answers if isinstance(answers, list) else [answers]) for path, answers in routes.items()}
            self.served = {}
            self.log = []

    def next_answer(self, path):
        with self.lock:
            answers = self.routes.get(path)
            if answers is None:
                prefixes = [p for p in self.routes if p.endswith("*") and path.startswith(p[:-1])]
                if prefixes:
                    path = max(prefixes, key=len)
                    answers = self.routes[path]
            if not answers:
                return None
            index = self.served.get(path, 0)
            self.served[path] = index + 1
            return answers[min(index, len(answers) - 1)]

    def record(self, entry):
        with self.lock:
            self.log.append(entry)
            self.request_count += 1
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(format_log_line(entry) + "\n")
            if self.request_count >= self.max_requests:
                self.stop.set()

    def log_text(self):
        with self.lock:
            return "".join(format_log_line(e) + "\n" for e in self.log)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeUpdateService/1.0"

    def log_message(self, format, *args):  # the request log above replaces the default stderr lines
        pass

    @property
    def state(self):
        return self.server.state

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("request body too large")
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        self.handle_request(b"")

    def do_HEAD(self):
        self.handle_request(b"", head=True)

    def do_POST(self):
        try:
            body = self.read_body()
        except ValueError:
            self.send_plain(413, "too large")
            return
        self.handle_request(body)

    def send_plain(self, status, text):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_control(self, path, body):
        if path == "/__script" and self.command == "POST":
            try:
                self.state.set_script(json.loads(body.decode("utf-8")))
            except (ValueError, UnicodeDecodeError) as error:
                self.send_plain(400, "bad script: %s" % error)
                return
            self.send_plain(200, "ok")
        elif path == "/__log" and self.command == "GET":
            self.send_plain(200, self.state.log_text())
        elif path == "/__stop" and self.command == "POST":
            self.send_plain(200, "stopping")
            self.state.stop.set()
        else:
            self.send_plain(404, "unknown control request")

    def handle_request(self, body, head=False):
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/__"):
            self.handle_control(path, body)
            return
        fields = parse_multipart(self.headers.get("Content-Type", ""), body) if body else []
        self.state.record({
            "method": self.command,
            "path": path,
            "range": self.headers.get("Range", ""),
            "agent": self.headers.get("User-Agent", ""),
            "fields": fields,
        })
        answer = self.state.next_answer(path)
        if answer is None:
            self.send_plain(404, "not found: " + path)
            return
        try:
            self.send_answer(answer, head)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def send_answer(self, answer, head):
        delay = min(float(answer.get("delay", 0)), MAX_STALL)
        if delay > 0:
            self.state.stop.wait(delay)
        fault = answer.get("fault", "")
        if fault == "close":
            self.close_connection = True
            return
        if "redirect" in answer:
            self.send_response(int(answer.get("status", 302)))
            self.send_header("Location", answer["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        if "file" in answer:
            data = file_bytes(answer["file"])
        elif "size" in answer:
            data = generated_bytes(int(answer["size"]), int(answer.get("seed", 0)))
        else:
            data = str(answer.get("body", "")).encode("utf-8")
        status = int(answer.get("status", 200))
        headers = dict(answer.get("headers", {}))
        total = len(data)

        requested = self.headers.get("Range", "")
        if status == 200 and requested and answer.get("ranges", True):
            start = self.range_start(requested)
            if start is not None and start >= total:
                status, data = 416, b""
                headers["Content-Range"] = "bytes */%d" % total
            elif start is not None:
                status, data = 206, data[start:]
                headers["Content-Range"] = "bytes %d-%d/%d" % (start, total - 1, total)

        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if answer.get("length", True):
            self.send_header("Content-Length", str(len(data)))
        else:
            self.close_connection = True
        self.send_header("Accept-Ranges", "bytes" if answer.get("ranges", True) else "none")
        self.end_headers()
        if head:
            return

        if fault == "trickle":
            self.trickle(data, float(answer.get("rate", 1)))
            return
        if fault == "endless":
            self.endless(data, int(answer.get("seed", 0)))
            return
        if fault in ("cut", "stall"):
            self.wfile.write(data[: int(answer.get("cut_after", 0))])
            self.wfile.flush()
            if fault == "stall":
                self.state.stop.wait(min(float(answer.get("stall_seconds", 5)), MAX_STALL))
            self.close_connection = True
            return
        self.wfile.write(data)

    def trickle(self, data, rate):
        """Sends `data` one byte at a time, `rate` bytes per second (a client that keeps a connection alive
        without ever finishing it)."""
        pause = 1.0 / max(rate, 0.001)
        for i in range(len(data)):
            self.wfile.write(data[i:i + 1])
            self.wfile.flush()
            if self.state.stop.wait(pause):
                break
        self.close_connection = True

    def endless(self, data, seed):
        """Sends `data`, then the pattern without end (a body that would fill the client's disk)."""
        self.wfile.write(data)
        block = generated_bytes(ENDLESS_BLOCK, seed)
        while not self.state.stop.is_set():
            self.wfile.write(block)
        self.close_connection = True

    @staticmethod
    def range_start(text):
        """The N of "bytes=N-" (the only form the updater sends); None for anything else."""
        if not text.startswith("bytes=") or not text.endswith("-"):
            return None
        number = text[len("bytes="):-1]
        return int(number) if number.isdigit() else None


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def watch(state, servers, lifetime, parent):
    """Stops the servers at the end of their lifetime, when asked to, or when the process that started them is gone."""
    deadline = time.monotonic() + lifetime
    while not state.stop.wait(0.2):
        if time.monotonic() > deadline or os.getppid() != parent:
            break
    for server in servers:
        server.shutdown()


def write_port(path, port):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(temporary, path)  # readers never see a half-written port


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True, help="the chosen port is written here once listening")
    parser.add_argument("--log", default="", help="also append the request log to this file")
    parser.add_argument("--lifetime", type=float, default=300.0, help="seconds until the server stops by itself")
    parser.add_argument("--max-requests", type=int, default=5000)
    parser.add_argument("--script", default="", help="JSON script to load at start")
    parser.add_argument("--tls-cert", default="", help="certificate (PEM) of the https listener")
    parser.add_argument("--tls-key", default="", help="private key (PEM) of the https listener")
    parser.add_argument("--tls-port-file", default="", help="the https listener's port is written here")
    args = parser.parse_args()

    state = State(args.log, args.max_requests)
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            state.set_script(json.load(f))
    server = Server((LISTEN_HOST, 0), Handler)
    server.state = state
    servers = [server]
    if args.tls_cert and args.tls_key and args.tls_port_file:
        tls_server = Server((LISTEN_HOST, 0), Handler)
        tls_server.state = state
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        tls_server.socket = context.wrap_socket(tls_server.socket, server_side=True)
        servers.append(tls_server)
        threading.Thread(target=tls_server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
        write_port(args.tls_port_file, tls_server.server_address[1])
    write_port(args.port_file, server.server_address[1])

    threading.Thread(target=watch, args=(state, servers, args.lifetime, os.getppid()), daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        for each in servers:
            each.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
