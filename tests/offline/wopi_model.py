"""In-memory model of the service's file interface for the sync tests.

Files: id -> {"bytes", "version", "modified"}. The open call needs the
session cookie and hands out a token per file; file information and the put
take only that token. A put with a timestamp that is not the file's current
one is refused with 409, as the service does for a stale editor; a put
succeeds otherwise and bumps the version. Uploads as new files are kept by
name. A put must carry the file interface's headers and nothing else beyond
what every HTTP request has (a content type, say, is refused with 400).

Control (under /plugin/wopi/):
  POST /files        {"id", "content_b64", "version", "modified",
                      "omit_version": bool}   add or replace a file
  GET  /files/ID     the file as stored (content_b64, version, modified)
  GET  /copies       {"name": content_b64} of uploads as new files
  POST /options      {"put_status": N or null}  forced answer of every put
"""

import base64
import threading

lock = threading.Lock()
files = {}
copies = {}
options = {"put_status": None}
SESSION = "qor_session="
# What a put may carry: the transport's own headers and the file interface's.
PUT_HEADERS = {"host", "user-agent", "accept", "content-length",
               "x-wopi-override", "x-cool-wopi-timestamp"}


def setup(standin, config):
    with lock:
        files.clear()
        copies.clear()
        options["put_status"] = None


def _json(status, value, headers=None):
    h = {"content-type": "application/json"}
    h.update(headers or {})
    return {"status": status, "headers": h, "body": value}


def _token_ok(req, fid):
    return req.params.get("access_token", [""])[0] == "tok-" + fid


def handle(req):
    parts = req.path.strip("/").split("/")
    with lock:
        # POST /v1/office/files/ID/open
        if req.method == "POST" and len(parts) == 5 and parts[:3] == ["v1", "office", "files"] \
                and parts[4] == "open":
            if SESSION not in req.headers.get("cookie", ""):
                return _json(401, {"error": "signed out"})
            if parts[3] not in files:
                return _json(404, {"error": "no file"})
            return _json(200, {"access_token": "tok-" + parts[3]})
        # GET /v1/office/files/ID/download
        if req.method == "GET" and len(parts) == 5 and parts[:3] == ["v1", "office", "files"] \
                and parts[4] == "download":
            if SESSION not in req.headers.get("cookie", ""):
                return _json(401, {"error": "signed out"})
            f = files.get(parts[3])
            if f is None:
                return _json(404, {"error": "no file"})
            return {"status": 200, "headers": {"content-type": "application/octet-stream",
                                               "x-wopi-itemversion": f["version"]},
                    "body": f["bytes"]}
        # PUT /v1/office/files?name=N
        if req.method == "PUT" and parts == ["v1", "office", "files"]:
            if SESSION not in req.headers.get("cookie", ""):
                return _json(401, {"error": "signed out"})
            copies[req.params.get("name", [""])[0]] = req.body
            return _json(200, {"ok": True})
        # GET /wopi/files/ID
        if req.method == "GET" and len(parts) == 3 and parts[:2] == ["wopi", "files"]:
            f = files.get(parts[2])
            if f is None or not _token_ok(req, parts[2]):
                return _json(401, {"error": "token"})
            info = {"BaseFileName": parts[2], "LastModifiedTime": f["modified"]}
            if not f.get("omit_version"):
                info["Version"] = f["version"]
            return _json(200, info)
        # POST /wopi/files/ID/contents (X-WOPI-Override: PUT)
        if req.method == "POST" and len(parts) == 4 and parts[:2] == ["wopi", "files"] \
                and parts[3] == "contents":
            f = files.get(parts[2])
            if f is None or not _token_ok(req, parts[2]) \
                    or req.headers.get("x-wopi-override") != "PUT":
                return _json(401, {"error": "token"})
            extra = sorted(set(req.headers) - PUT_HEADERS)
            if extra:
                return _json(400, {"error": "unexpected headers", "headers": extra})
            if options["put_status"] is not None:
                return _json(options["put_status"], {})
            stamp = req.headers.get("x-cool-wopi-timestamp")
            if stamp is not None and stamp != f["modified"]:
                return _json(409, {"COOLStatusCode": 1010})
            f["bytes"] = req.body
            f["version"] = str(int(f["version"] or "0") + 1)
            f["modified"] = "2026-01-01T00:00:%02d.000Z" % (int(f["version"]) % 60)
            return _json(200, {"LastModifiedTime": f["modified"]},
                         {"x-wopi-itemversion": f["version"]})
    return None


def control(req):
    parts = req.path.strip("/").split("/")
    with lock:
        if req.method == "POST" and parts == ["files"]:
            spec = req.json()
            files[spec["id"]] = {"bytes": base64.b64decode(spec.get("content_b64", "")),
                                 "version": spec.get("version", "1"),
                                 "modified": spec.get("modified", "2026-01-01T00:00:00.000Z"),
                                 "omit_version": bool(spec.get("omit_version"))}
            return 200, {"ok": True}
        if req.method == "GET" and len(parts) == 2 and parts[0] == "files":
            f = files.get(parts[1])
            if f is None:
                return 404, {"error": "no file"}
            return 200, {"content_b64": base64.b64encode(f["bytes"]).decode("ascii"),
                         "version": f["version"], "modified": f["modified"]}
        if req.method == "GET" and parts == ["copies"]:
            return 200, {k: base64.b64encode(v).decode("ascii") for k, v in copies.items()}
        if req.method == "POST" and parts == ["options"]:
            options.update(req.json())
            return 200, {"ok": True}
    return 404, {"error": "unknown"}
