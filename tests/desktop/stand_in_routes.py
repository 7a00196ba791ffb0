"""The stand-in service's requests, routes and answers (see stand_in.py)."""

import base64
import json
import mimetypes
import os
import urllib.parse

DEFAULT_PAGE = (b"<!doctype html><html><head><meta charset=\"utf-8\">"
                b"<title>Velbora</title></head><body><h1>Velbora</h1>"
                b"<p>stand-in service</p></body></html>")

# The new-tab page's picture and picks of the day.
HERO = {"src": "/media/hero.jpg", "title": "Phewa Lake", "artist": "A. Gurung",
        "license": "CC BY 4.0", "page": "https://velbora.com/media/hero"}
TODAY = {"picks": [{"title": "Plan the week", "label": "Today \u00b7 Monday",
                    "label_ne": "\u0906\u091c \u00b7 \u0938\u094b\u092e\u092c\u093e\u0930", "url": "/today"}]}

DOC_PAGE = (b"<!doctype html><html><head><meta charset=\"utf-8\">"
            b"<title>Velbora document</title></head><body>"
            b"<p>stand-in document page</p></body></html>")


class Request:
    def __init__(self, scheme, method, target, headers, body):
        path, _, query = target.partition("?")
        self.scheme = scheme
        self.method = method
        self.path = path.partition("#")[0] or "/"
        self.query = query.partition("#")[0]
        self.params = urllib.parse.parse_qs(self.query)
        self.headers = headers
        self.body = body
        host = headers.get("host", "")
        # "[::1]:443" keeps its brackets; "velbora.com:443" loses the port.
        self.host = host.split("]")[0] + "]" if host.startswith("[") \
            else host.rsplit(":", 1)[0]

    def json(self):
        return json.loads(self.body.decode("utf-8") or "null")


class Route:
    def __init__(self, rid, desc):
        self.id = rid
        self.method = str(desc.get("method", "*")).upper()
        self.path = desc["path"]
        if not isinstance(self.path, str) or not self.path.startswith("/"):
            raise ValueError("route path must start with /")
        self.prefix = bool(desc.get("prefix", False))
        self.host = desc.get("host")
        self.scheme = desc.get("scheme")
        answers = desc.get("responses")
        if answers is None:
            answers = [{k: v for k, v in desc.items()
                        if k not in ("method", "path", "prefix", "host", "scheme")}]
        if not isinstance(answers, list) or not answers:
            raise ValueError("responses must be a non-empty list")
        for a in answers:
            check_answer(a)
        self.answers = answers
        self.hits = 0
        self.desc = desc

    def matches(self, req):
        if self.method != "*" and self.method != req.method:
            return False
        if self.host is not None and self.host != req.host:
            return False
        if self.scheme is not None and self.scheme != req.scheme:
            return False
        if self.prefix:
            return req.path.startswith(self.path)
        return req.path == self.path

    def next_answer(self):
        answer = self.answers[min(self.hits, len(self.answers) - 1)]
        self.hits += 1
        return answer


def check_answer(a):
    if not isinstance(a, dict):
        raise ValueError("an answer must be an object")
    action = a.get("action", "respond")
    if action not in ("respond", "drop", "reset", "hang"):
        raise ValueError("unknown action %r" % action)
    if "body_b64" in a:
        base64.b64decode(a["body_b64"], validate=True)
    int(a.get("status", 200))
    for number in ("delay_ms", "chunk_delay_ms"):
        if float(a.get(number, 0)) < 0:
            raise ValueError("%s must not be negative" % number)
    for count in ("truncate_after", "chunk_size"):
        if count in a and int(a[count]) < 0:
            raise ValueError("%s must not be negative" % count)
    if not isinstance(a.get("headers", {}), dict):
        raise ValueError("headers must be an object")


def static_answer(directory, rest):
    rel = urllib.parse.unquote(rest).lstrip("/") or "index.html"
    root = os.path.realpath(directory)
    path = os.path.realpath(os.path.join(root, rel))
    if path != root and not path.startswith(root + os.sep):
        return {"status": 403, "body": "outside the static directory"}
    if os.path.isdir(path):
        path = os.path.join(path, "index.html")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return {"status": 404, "body": "not found"}
    ctype = mimetypes.guess_type(path)[0] or "application/octet-stream"
    if ctype.startswith("text/") or ctype in ("application/javascript",
                                              "application/json"):
        ctype += "; charset=utf-8"
    return {"status": 200, "headers": {"content-type": ctype},
            "body_bytes": data}
