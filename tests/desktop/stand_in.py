#!/usr/bin/python3
"""Stand-in for the Velbora service, used by tests and benchmarks only.

Serves HTTPS (HTTP/1.1, keep-alive) on the service port and, for tests of
plain-http handling, HTTP on port 80; both answer from one table of routes
that tests script at run time through a plain-HTTP control endpoint on
127.0.0.1 (its base URL is printed as "control http://127.0.0.1:PORT" on the
ready file descriptor).

Control endpoint (JSON bodies and answers):
  POST   /routes          add a route (see Route below); answers {"id": N}
  DELETE /routes          remove every route, static directory and plug-in,
                          and the session cookie
  DELETE /routes/N        remove one route
  GET    /routes          the routes and how often each answered
  GET    /log?since=N&wait_ms=M
                          requests with seq > N; waits up to M ms for one
  DELETE /log             forget the log (sequence numbers keep counting)
  POST   /down            stop answering: close the listeners and every open
                          connection, so new connections are refused
  POST   /up              listen again
  POST   /static          {"prefix": "/pages/", "dir": "/abs/dir"} serves files
  POST   /plugin          {"path": "/abs/file.py", "name": "wopi", "config": {}}
                          loads a Python module (see Plug-ins below)
  *      /plugin/NAME/... handed to that plug-in's control(req) function
  GET    /health          {"ok": true, "up": bool}
  POST   /session         {"value": "abc"}: the default page signs its caller in
                          with the session cookie "qor_session=abc"
  DELETE /session         the default page sets no cookie again

Route: {"method": "GET" (or "*", default), "path": "/x", "prefix": false,
        "host": optional Host to match (without port),
        "scheme": optional "http" or "https" to match,
        "responses": [Answer, ...]} or the fields of one Answer inline.
  Successive matching requests take successive answers; the last repeats.
  Newer routes win over older ones.
Answer: {"status": 200, "headers": {"name": "value" or ["v1", "v2"]},
         "body": "text" or a JSON value (sent as application/json unless a
                 content-type is given) | "body_b64": "...", "delay_ms": 0,
         "truncate_after": N (send N bytes of the body, then close),
         "chunk_size": N, "chunk_delay_ms": M (send the body N bytes at a
                 time, M ms apart),
         "action": "respond" | "drop" (close without answer) |
                   "reset" (close with a TCP reset) |
                   "hang" (accept and never answer)}

Built-in answers, after routes, plug-ins and static directories: GET
"/v1/office/health" answers 200 {"ok": true}; GET "/v1/search/suggest?q=Q"
answers two items, "Q on Velbora" (url "/search?q=Q", sub "search") and
"Q docs" (url "https://velbora.com/docs?q=Q"); GET "/v1/hero" and "/v1/today"
answer the new-tab page's picture (HERO) and picks (TODAY); GET "/desktop/doc" answers the
document page (DOC_PAGE), which loads no script of its own; every other GET
answers the default page. "/v1/me/prefs" keeps the user's preferences: GET
answers them (at first {}); PUT with a JSON object whose "lang" is a text
stores that language with "lang_set_ms" set to the current time (400 for any
other body); clearing the routes forgets them.

Plug-ins: a module may define setup(standin, config), handle(req) returning
None (not handled) or an Answer dict ("body" may be bytes), and control(req)
returning (status, json-able value). req is a Request: method, path, query,
params (parse_qs of the query), headers, body (bytes), host, scheme, json().
Plug-ins are consulted after routes and before static directories and the
default page.

Every request to the service ports is logged: seq, time, scheme, method,
path, query, headers (lower-case names), body_b64, and which rule answered.
"""

import base64
import importlib.util
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from stand_in_control import ControlServer
from stand_in_routes import DEFAULT_PAGE, DOC_PAGE, HERO, TODAY, Request, Route, \
    static_answer


class StandIn:
    """The shared state of the service listeners and the control endpoint."""

    def __init__(self, cert, key, https_port, http_port, addresses):
        self.lock = threading.Condition()
        self.routes = []
        self.next_route_id = 1
        self.log = []
        self.seq = 0
        self.statics = []
        self.plugins = {}
        self.session = None
        self.prefs = {}
        self.up = False
        self.stopping = threading.Event()
        self.connections = set()
        self.listeners = []
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        self.tls.set_alpn_protocols(["http/1.1"])
        self.ports = [("https", https_port), ("http", http_port)]
        self.addresses = addresses

    # -- listeners -------------------------------------------------------
    def start_listeners(self):
        with self.lock:
            if self.up:
                return
            for scheme, port in self.ports:
                for address in self.addresses:
                    try:
                        server = ServiceServer(self, scheme, address, port)
                    except OSError as e:
                        if address == "127.0.0.1":
                            raise
                        print("stand-in: not listening on [%s]:%d: %s" %
                              (address, port, e), file=sys.stderr)
                        continue
                    threading.Thread(target=server.serve_forever,
                                     kwargs={"poll_interval": 0.05},
                                     daemon=True).start()
                    self.listeners.append(server)
            self.up = True

    def stop_listeners(self):
        with self.lock:
            listeners, self.listeners = self.listeners, []
            self.up = False
            connections = list(self.connections)
            self.lock.notify_all()
        for server in listeners:
            server.shutdown()
            server.server_close()
        for sock in connections:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    # -- the scripted behaviour ------------------------------------------
    def add_route(self, desc):
        if not isinstance(desc, dict):
            raise ValueError("a route must be an object")
        with self.lock:
            route = Route(self.next_route_id, desc)
            self.next_route_id += 1
            self.routes.append(route)
        return route.id

    def remove_route(self, rid):
        with self.lock:
            before = len(self.routes)
            self.routes = [r for r in self.routes if r.id != rid]
            return len(self.routes) != before

    def route_table(self):
        with self.lock:
            return [dict(r.desc, id=r.id, hits=r.hits) for r in self.routes]

    def clear(self):
        with self.lock:
            self.routes.clear()
            self.statics.clear()
            self.plugins.clear()
            self.session = None
            self.prefs = {}

    def log_since(self, since, wait_s):
        deadline = time.monotonic() + wait_s
        with self.lock:
            while True:
                entries = [e for e in self.log if e["seq"] > since]
                left = deadline - time.monotonic()
                if entries or left <= 0:
                    return entries
                self.lock.wait(left)

    def clear_log(self):
        with self.lock:
            self.log.clear()

    def add_static(self, prefix, directory):
        if not prefix.startswith("/") or not os.path.isdir(directory):
            raise ValueError("prefix must start with / and dir must exist")
        with self.lock:
            self.statics.insert(0, (prefix, directory))

    def load_plugin(self, path, name, config):
        name = name or os.path.splitext(os.path.basename(path))[0]
        found = importlib.util.spec_from_file_location("standin_plugin_" + name, path)
        if found is None:
            raise ValueError("cannot load %s" % path)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        if hasattr(module, "setup"):
            module.setup(self, config)
        with self.lock:
            self.plugins[name] = module
        return name

    def plugin(self, name):
        with self.lock:
            return self.plugins.get(name)

    # -- answering ---------------------------------------------------------
    def record(self, req, rule):
        with self.lock:
            self.seq += 1
            entry = {
                "seq": self.seq, "time": time.time(), "scheme": req.scheme,
                "method": req.method, "path": req.path, "query": req.query,
                "host": req.host, "headers": req.headers,
                "body_b64": base64.b64encode(req.body).decode("ascii"),
                "rule": rule,
            }
            self.log.append(entry)
            self.lock.notify_all()

    def answer_for(self, req):
        with self.lock:
            for route in reversed(self.routes):
                if route.matches(req):
                    return route.next_answer(), "route %d" % route.id
            plugins = list(self.plugins.items())
            statics = list(self.statics)
        for name, module in plugins:
            handle = getattr(module, "handle", None)
            if handle is None:
                continue
            try:
                answer = handle(req)
            except Exception:
                traceback.print_exc()
                return {"status": 500, "body": "plug-in %s failed" % name}, \
                    "plugin " + name
            if answer is not None:
                return answer, "plugin " + name
        for prefix, directory in statics:
            if req.path.startswith(prefix) and req.method in ("GET", "HEAD"):
                return static_answer(directory, req.path[len(prefix):]), \
                    "static " + prefix
        if req.method in ("GET", "HEAD") and req.path == "/v1/office/health":
            return {"status": 200, "body": {"ok": True}}, "built-in health"
        if req.method in ("GET", "HEAD") and req.path == "/v1/search/suggest":
            q = req.params.get("q", [""])[0]
            return {"status": 200, "body": {"items": [
                {"title": q + " on Velbora", "sub": "search",
                 "url": "/search?q=" + urllib.parse.quote(q, safe="")},
                {"title": q + " docs", "sub": None,
                 "url": "https://velbora.com/docs?q=" + urllib.parse.quote(q, safe="")},
            ]}}, "built-in suggestions"
        if req.path == "/v1/me/prefs" and req.method in ("GET", "HEAD", "PUT"):
            return self.prefs_answer(req), "built-in prefs"
        if req.method in ("GET", "HEAD") and req.path == "/v1/hero":
            return {"status": 200, "body": HERO}, "built-in hero"
        if req.method in ("GET", "HEAD") and req.path == "/v1/today":
            return {"status": 200, "body": TODAY}, "built-in today"
        if req.method in ("GET", "HEAD") and req.path == "/desktop/doc":
            return {"status": 200,
                    "headers": {"content-type": "text/html; charset=utf-8"},
                    "body_bytes": DOC_PAGE}, "built-in document page"
        if req.method in ("GET", "HEAD"):
            headers = {"content-type": "text/html; charset=utf-8"}
            with self.lock:
                session = self.session
            if session is not None:
                headers["set-cookie"] = \
                    "qor_session=%s; Path=/; Secure; HttpOnly" % session
            return {"status": 200, "headers": headers,
                    "body_bytes": DEFAULT_PAGE}, "default"
        return {"status": 404, "headers": {"content-type": "application/json"},
                "body": "{\"error\":\"no route\"}"}, "default"


    def prefs_answer(self, req):
        if req.method == "PUT":
            try:
                change = req.json()
            except ValueError:
                change = None
            if not isinstance(change, dict) or not isinstance(change.get("lang"), str):
                return {"status": 400, "body": {"error": "bad prefs"}}
            with self.lock:
                self.prefs["lang"] = change["lang"]
                self.prefs["lang_set_ms"] = int(time.time() * 1000)
        with self.lock:
            prefs = dict(self.prefs)
        return {"status": 200, "body": prefs}


class ServiceServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # A program that starts opens many connections at once (the web
    # engine's and its own workers'); with the default backlog of 5 a busy
    # machine drops the surplus, and each dropped connection costs its
    # client a retransmission second or more.
    request_queue_size = 128

    def __init__(self, standin, scheme, address, port):
        self.standin = standin
        self.scheme = scheme
        self.address_family = socket.AF_INET6 if ":" in address \
            else socket.AF_INET
        super().__init__((address, port), ServiceHandler)


class ServiceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelboraStandIn/1"
    # A response leaves in one write (flushed per request) with no Nagle
    # delay: headers and body in separate small segments would wait for the
    # client's delayed acknowledgement, about 40 ms per answer.
    wbufsize = -1

    def setup(self):
        # self.sock is whichever socket object owns the descriptor: wrapping
        # for TLS detaches the plain one.
        standin = self.server.standin
        self.sock = self.request
        if self.server.scheme == "https":
            self.request.settimeout(10)
            try:
                self.sock = standin.tls.wrap_socket(self.request,
                                                    server_side=True)
            except (OSError, ssl.SSLError) as e:
                print("stand-in: TLS handshake failed: %s" % e,
                      file=sys.stderr)
                self.sock = None
            else:
                self.sock.settimeout(None)
            self.request = self.sock
        if self.sock is None:
            self.rfile = self.wfile = None
            self.close_connection = True
            return
        with standin.lock:
            standin.connections.add(self.sock)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().setup()

    def handle_expect_100(self):
        ok = super().handle_expect_100()
        self.wfile.flush()   # the client waits for "100 Continue" before its body
        return ok

    def handle(self):
        if self.sock is None:
            return
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, OSError, ValueError):
            pass

    def finish(self):
        if self.sock is None:
            return
        with self.server.standin.lock:
            self.server.standin.connections.discard(self.sock)
        try:
            super().finish()
        except (OSError, ValueError):
            pass
        self.sock.close()

    def log_message(self, fmt, *args):
        pass

    def handle_one_request(self):
        # Every method goes through one place.
        try:
            self.raw_requestline = self.rfile.readline(65537)
        except (OSError, ssl.SSLError):
            self.close_connection = True
            return
        if not self.raw_requestline:
            self.close_connection = True
            return
        if not self.parse_request():
            return
        self.serve()
        try:
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def hang(self):
        # Hold the connection until the client gives up or the service goes
        # down; peek through a duplicate so TLS framing is not disturbed.
        standin = self.server.standin
        peek = socket.fromfd(self.sock.fileno(), self.sock.family,
                             socket.SOCK_STREAM)
        try:
            while not standin.stopping.is_set():
                with standin.lock:
                    if self.sock not in standin.connections or not standin.up:
                        return
                readable, _, _ = select.select([peek], [], [], 0.1)
                if readable and not peek.recv(1, socket.MSG_PEEK):
                    return
        except (OSError, ValueError):
            return
        finally:
            peek.close()

    def read_body(self):
        if "chunked" in self.headers.get("transfer-encoding", "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("content-length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def serve(self):
        standin = self.server.standin
        headers = {}
        for name, value in self.headers.items():
            name = name.lower()
            headers[name] = headers[name] + ", " + value if name in headers \
                else value
        req = Request(self.server.scheme, self.command, self.path, headers,
                      self.read_body())
        answer, rule = standin.answer_for(req)
        standin.record(req, rule)
        delay = float(answer.get("delay_ms", 0)) / 1000.0
        if delay > 0 and standin.stopping.wait(delay):
            self.close_connection = True
            return
        action = answer.get("action", "respond")
        if action in ("drop", "reset"):
            self.close_connection = True
            try:
                if action == "reset":
                    self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                         b"\x01\x00\x00\x00\x00\x00\x00\x00")
                else:
                    self.sock.shutdown(socket.SHUT_RDWR)
                self.sock.close()
            except OSError:
                pass
            return
        if action == "hang":
            self.hang()
            self.close_connection = True
            return
        default_type = "text/plain; charset=utf-8"
        if "body_bytes" in answer:
            body = answer["body_bytes"]
        elif "body_b64" in answer:
            body = base64.b64decode(answer["body_b64"])
        else:
            body = answer.get("body", "")
            if isinstance(body, str):
                body = body.encode("utf-8")
            elif not isinstance(body, (bytes, bytearray)):
                body = json.dumps(body).encode("utf-8")
                default_type = "application/json"
        status = int(answer.get("status", 200))
        self.send_response_only(status)
        names = set()
        for name, value in answer.get("headers", {}).items():
            values = value if isinstance(value, list) else [value]
            for v in values:
                self.send_header(name, str(v))
            names.add(name.lower())
        if "content-type" not in names and body:
            self.send_header("content-type", default_type)
        if "content-length" not in names:
            self.send_header("content-length", str(len(body)))
        self.send_header("date", self.date_time_string())
        self.end_headers()
        if self.command == "HEAD" or status in (204, 304):
            return
        self.send_body(answer, body)

    def send_body(self, answer, body):
        # A cut body keeps the full content-length, so the client sees a
        # transfer that broke off; a paced body lets it watch progress.
        standin = self.server.standin
        cut = answer.get("truncate_after")
        if cut is not None:
            body = body[:int(cut)]
            self.close_connection = True
        size = int(answer.get("chunk_size", 0)) or len(body) or 1
        pause = float(answer.get("chunk_delay_ms", 0)) / 1000.0
        for offset in range(0, len(body), size):
            if offset and pause and standin.stopping.wait(pause):
                self.close_connection = True
                return
            self.wfile.write(body[offset:offset + size])
            self.wfile.flush()
        if cut is not None:
            self.wfile.flush()
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    import argparse
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--https-port", type=int, default=443)
    ap.add_argument("--http-port", type=int, default=80)
    ap.add_argument("--address", action="append",
                    help="listen address (default 127.0.0.1 and ::1)")
    ap.add_argument("--ready-fd", type=int,
                    help="write 'control URL' here once listening")
    ap.add_argument("--wait-for-certs", action="store_true",
                    help="read a line on standard input before loading the "
                         "certificate (it is made while this starts); end "
                         "of input means it could not be made")
    args = ap.parse_args()
    if args.wait_for_certs and not sys.stdin.readline():
        sys.exit("stand-in: no certificate to serve with (input ended first)")
    standin = StandIn(args.cert, args.key, args.https_port, args.http_port,
                      args.address or ["127.0.0.1", "::1"])
    standin.start_listeners()
    control = ControlServer(standin)
    url = "http://127.0.0.1:%d" % control.server_address[1]
    if args.ready_fd is not None:
        with os.fdopen(args.ready_fd, "w") as f:
            f.write("control " + url + "\n")
    else:
        print("control " + url, flush=True)
    try:
        control.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        standin.stopping.set()
        standin.stop_listeners()


if __name__ == "__main__":
    main()
