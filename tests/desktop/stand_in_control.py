"""The stand-in service's control endpoint: plain HTTP on 127.0.0.1 for the
tests that script it (the requests it takes are listed in stand_in.py)."""

import json
import socket
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from stand_in_routes import Request


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    wbufsize = -1   # one write per answer (see ServiceHandler)

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def handle_expect_100(self):
        ok = super().handle_expect_100()
        self.wfile.flush()
        return ok

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, value):
        data = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def dispatch(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else b""
        req = Request("http", self.command, self.path,
                      {k.lower(): v for k, v in self.headers.items()}, body)
        try:
            status, value = self.control(req)
        except (ValueError, KeyError, TypeError, OSError, SyntaxError) as e:
            status, value = 400, {"error": "%s: %s" % (type(e).__name__, e)}
        except Exception as e:
            traceback.print_exc()
            status, value = 500, {"error": str(e)}
        self.reply(status, value)

    def control(self, req):
        standin = self.server.standin
        m, p = req.method, req.path
        if p == "/health":
            return 200, {"ok": True, "up": standin.up}
        if p == "/routes" and m == "POST":
            return 200, {"id": standin.add_route(req.json())}
        if p == "/routes" and m == "DELETE":
            standin.clear()
            return 200, {"ok": True}
        if p.startswith("/routes/") and m == "DELETE":
            if standin.remove_route(int(p[len("/routes/"):])):
                return 200, {"ok": True}
            return 404, {"error": "no such route"}
        if p == "/routes" and m == "GET":
            return 200, standin.route_table()
        if p == "/log" and m == "GET":
            since = int(req.params.get("since", ["0"])[0])
            wait_s = float(req.params.get("wait_ms", ["0"])[0]) / 1000.0
            return 200, standin.log_since(since, wait_s)
        if p == "/log" and m == "DELETE":
            standin.clear_log()
            return 200, {"ok": True}
        if p == "/down" and m == "POST":
            standin.stop_listeners()
            return 200, {"ok": True}
        if p == "/up" and m == "POST":
            standin.start_listeners()
            return 200, {"ok": True}
        if p == "/session" and m == "POST":
            value = req.json().get("value")
            if not isinstance(value, str) or not value.isalnum():
                raise ValueError("value must be letters and numerals")
            with standin.lock:
                standin.session = value
            return 200, {"ok": True}
        if p == "/session" and m == "DELETE":
            with standin.lock:
                standin.session = None
            return 200, {"ok": True}
        if p == "/static" and m == "POST":
            desc = req.json()
            standin.add_static(desc["prefix"], desc["dir"])
            return 200, {"ok": True}
        if p == "/plugin" and m == "POST":
            desc = req.json()
            name = standin.load_plugin(desc["path"], desc.get("name"),
                                       desc.get("config") or {})
            return 200, {"ok": True, "name": name}
        if p.startswith("/plugin/"):
            name, _, rest = p[len("/plugin/"):].partition("/")
            module = standin.plugin(name)
            if module is None or not hasattr(module, "control"):
                return 404, {"error": "no such plug-in control"}
            req.path = "/" + rest
            return module.control(req)
        return 404, {"error": "unknown control %s %s" % (m, p)}


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # tests and benches ask side by side

    def __init__(self, standin):
        self.standin = standin
        super().__init__(("127.0.0.1", 0), ControlHandler)
