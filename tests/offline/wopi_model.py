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

The document page's side of the same files (for the document window tests):
local-link uploads (checked against their "sha256"), metadata, download,
convert, open with the editor's address, DELETE, and the vault routes on the
same table. Every one needs the session cookie. The editor itself answers
under "/docs/": the hidden form posts the file's token to "/docs/editor",
which serves tests/desktop/stand_in_editor.html; the editor saves through
"/docs/save" (a new version, as the editor's own WOPI put would make) and
hands exports out under "/docs/export/". Further control:
  POST /files        also "name" (default "{id}.docx")
  POST /options      also "open_status": [N, ...] answers of the next opens,
                     "action_url": the editor address every open hands out,
                     "editor": {"load": "loaded" | "failed" | "hold",
                                "save": "ok" | "fail" | "silent"}
  GET  /files        every file: id -> {name, version, size, deleted}
"""

import base64
import hashlib
import json
import os
import secrets
import threading
import urllib.parse

lock = threading.Lock()
files = {}
copies = {}
options = {"put_status": None}
deleted = set()
EDITOR_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop",
                           "stand_in_editor.html")
CONVERT_TARGETS = ("docx", "xlsx", "pptx", "pdf", "odt", "ods", "odp", "txt")
SESSION = "qor_session="
# What a put may carry: the transport's own headers and the file interface's.
PUT_HEADERS = {"host", "user-agent", "accept", "content-length",
               "x-wopi-override", "x-cool-wopi-timestamp"}


def setup(standin, config):
    with lock:
        files.clear()
        copies.clear()
        deleted.clear()
        options.clear()
        options.update({"put_status": None, "open_status": [], "action_url": None,
                        "editor": {"load": "loaded", "save": "ok"}})


def _json(status, value, headers=None):
    h = {"content-type": "application/json"}
    h.update(headers or {})
    return {"status": status, "headers": h, "body": value}


def _token_ok(req, fid):
    return req.params.get("access_token", [""])[0] == "tok-" + fid


def _signed_in(req):
    return SESSION in req.headers.get("cookie", "")


def _ext_of(name):
    return name.rsplit(".", 1)[1].lower() if "." in name else ""


def _new_file(fid, body, name, version="1"):
    files[fid] = {"bytes": body, "version": version, "modified": "2026-01-01T00:00:00.000Z",
                  "omit_version": False, "name": name}


def _store(f, body):
    """A save of the editor: new bytes, the next version, a later stamp."""
    f["bytes"] = body
    f["version"] = str(int(f["version"] or "0") + 1)
    f["modified"] = "2026-01-01T00:00:%02d.000Z" % (int(f["version"]) % 60)


def _bytes_answer(body, version):
    return {"status": 200, "headers": {"content-type": "application/octet-stream",
                                       "x-wopi-itemversion": version}, "body": body}


def _converted(body, fmt):
    head = b"%PDF-1.7 stand-in\n" if fmt == "pdf" else ("converted to %s\n" % fmt).encode()
    return head + body


def _open_answer(fid, f):
    forced = options.get("open_status") or []
    if forced:
        status = forced.pop(0)
        return _json(status, {"error": "signed out" if status == 401 else "forced"})
    action = options.get("action_url") or "/docs/editor?file=" + urllib.parse.quote(fid)
    name = f.get("name", fid + ".docx")
    return _json(200, {"access_token": "tok-" + fid, "access_token_ttl": 0, "can_write": True,
                       "action_url": action,
                       "file": {"id": fid, "name": name, "ext": _ext_of(name),
                                "version": int(f["version"] or "0")}})


def _document_routes(req, parts):
    """The document page's file routes; None when the request is not one."""
    m = req.method
    if parts[:3] == ["v1", "office", "files"] and len(parts) == 4 and parts[3] == "local-link" \
            and m == "PUT":
        if not _signed_in(req):
            return _json(401, {"error": "signed out"})
        digest = hashlib.sha256(req.body).hexdigest()
        wanted = req.params.get("sha256", [None])[0]
        if wanted is not None and wanted.lower() != digest:
            return _json(400, {"error": "checksum_mismatch"})
        fid = secrets.token_hex(16)
        _new_file(fid, req.body, req.params.get("name", ["Document.docx"])[0])
        return _json(200, {"id": fid, "version": 1})
    if parts[:3] in (["v1", "office", "files"], ["v1", "office", "vault"]) and len(parts) in (4, 5):
        vault = parts[2] == "vault"
        fid, rest = parts[3], parts[4:]
    elif parts[:2] == ["v1", "vault"] and parts[3:] == ["download"]:
        vault = True
        fid, rest = parts[2], ["download"]
    else:
        return None
    if not _signed_in(req):
        return _json(401, {"error": "signed out"})
    f = files.get(fid)
    if f is None:
        return _json(404, {"error": "not_found"})
    if m == "GET" and rest == [] and not vault:
        return _json(200, {"id": fid, "name": f.get("name", fid + ".docx"),
                           "ext": _ext_of(f.get("name", ".docx")), "version": int(f["version"] or "0"),
                           "size": len(f["bytes"])})
    if m == "GET" and rest == ["download"]:
        return _bytes_answer(f["bytes"], f["version"])
    if m == "POST" and rest == ["open"]:
        return _open_answer(fid, f)
    if m == "POST" and rest == ["convert"]:
        fmt = req.params.get("to", [""])[0]
        if fmt not in CONVERT_TARGETS:
            return _json(400, {"error": "bad_format"})
        return _bytes_answer(_converted(f["bytes"], fmt), f["version"])
    if m == "DELETE" and rest == [] and not vault:
        del files[fid]
        deleted.add(fid)
        return {"status": 204, "headers": {}, "body": b""}
    return None


def _editor_routes(req, parts):
    """The editor under /docs/; None when the request is not for it."""
    if parts[:1] != ["docs"]:
        return None
    if req.method == "POST" and parts == ["docs", "editor"]:
        form = urllib.parse.parse_qs(req.body.decode("utf-8", "replace"))
        fid = req.params.get("file", [""])[0]
        token = form.get("access_token", [""])[0]
        if fid not in files or token != "tok-" + fid:
            return {"status": 401, "headers": {"content-type": "text/plain"}, "body": "bad token"}
        with open(EDITOR_PAGE, "rb") as page:
            html = page.read()
        config = json.dumps({"file": fid, "token": token, "ttl": form.get("access_token_ttl", [""])[0],
                             "behaviour": options.get("editor") or {}})
        html = html.replace(b"/*__EDITOR_CONFIG__*/null", config.encode("utf-8"))
        return {"status": 200, "headers": {"content-type": "text/html; charset=utf-8"}, "body": html}
    fid = req.params.get("file", [""])[0]
    f = files.get(fid)
    if f is None or not _token_ok(req, fid):
        return {"status": 401, "headers": {"content-type": "text/plain"}, "body": "bad token"}
    if req.method == "GET" and parts == ["docs", "content"]:
        return _bytes_answer(f["bytes"], f["version"])
    if req.method == "POST" and parts == ["docs", "save"]:
        _store(f, req.body)
        return _json(200, {"version": int(f["version"])})
    if req.method == "GET" and len(parts) == 3 and parts[1] == "export":
        fmt = req.params.get("to", [""])[0]
        return _bytes_answer(_converted(f["bytes"], fmt), f["version"])
    return None


def handle(req):
    parts = req.path.strip("/").split("/")
    with lock:
        answer = _editor_routes(req, parts)
        if answer is None:
            answer = _document_routes(req, parts)
        if answer is not None:
            return answer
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
            _store(f, req.body)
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
                                 "omit_version": bool(spec.get("omit_version")),
                                 "name": spec.get("name", spec["id"] + ".docx")}
            return 200, {"ok": True}
        if req.method == "GET" and len(parts) == 2 and parts[0] == "files":
            f = files.get(parts[1])
            if f is None:
                return 404, {"error": "no file"}
            return 200, {"content_b64": base64.b64encode(f["bytes"]).decode("ascii"),
                         "version": f["version"], "modified": f["modified"]}
        if req.method == "GET" and parts == ["files"]:
            return 200, {k: {"name": f.get("name"), "version": f["version"], "size": len(f["bytes"]),
                             "deleted": False} for k, f in files.items()} | \
                {k: {"deleted": True} for k in deleted if k not in files}
        if req.method == "GET" and parts == ["copies"]:
            return 200, {k: base64.b64encode(v).decode("ascii") for k, v in copies.items()}
        if req.method == "POST" and parts == ["options"]:
            options.update(req.json())
            if options.get("open_status") is None:
                options["open_status"] = []
            return 200, {"ok": True}
    return 404, {"error": "unknown"}
