"""The service's assistant endpoints, as a plug-in of the stand-in service.

GET  /v1/docs-ai/status   200 with "enabled", "max_text_chars" and the
                          actions {"id", "label", "instruction"}; 401
                          without the session cookie
POST /v1/docs-ai/run      the request body {"action", "text", "prompt",
                          "lang"} or, to translate, {"action", "text",
                          "target", "source"}; 401 without the session
                          cookie; otherwise by action:
                            "translate": result "[{target}] {text}", service
                                         "Velbora Translator"
                            "formula":   result {"formula", "explanation"}
                            others:      result "{action}: {prompt or text}"
                          with meta {"model": "vb-test"}; a text holding
                          "TOP-SECRET" is refused as {"ok": false, "error":
                          "dlp_blocked"}; runs of six or more digits are
                          redacted, and "sent" says so.

Control (under /plugin/assistant/):
  POST /options  {"status": Answer or null  (forced answer of every status),
                  "run": [Answer, ...] or null  (forced answers of the next
                         runs, the last one repeating),
                  "enabled": bool, "reason": text, "max_text_chars": N,
                  "labels": {id: label}}
  GET  /runs     the bodies the run endpoint received, in order
  DELETE /runs   forget them
"""

import json
import re
import threading

lock = threading.Lock()
options = {}
runs = []
SESSION = "qor_session="

ACTIONS = [
    ("summarise", "Summarise", "Summarise the text in {lang}."),
    ("rewrite_formal", "Make formal", "Rewrite the text in a formal tone, in {lang}."),
    ("rewrite_simple", "Make simpler", "Rewrite the text in plain words, in {lang}."),
    ("grammar", "Fix grammar", "Correct the grammar and spelling."),
    ("translate", "Translate", "Translate the text."),
    ("draft", "Draft", "Draft the requested document in {lang}."),
    ("minutes", "Minutes", "Write meeting minutes from the notes, in {lang}."),
    ("explain_clause", "Explain clause", "Explain the clause in simple {lang}."),
    ("formula", "Formula", "Write a spreadsheet formula for the request."),
    ("explain_formula", "Explain formula", "Explain the formula in {lang}."),
    ("clean", "Clean data", "Clean the table; answer tab-separated rows."),
    ("anomalies", "Find anomalies", "List unusual values in {lang}."),
    ("chart", "Suggest chart", "Suggest a chart for the data."),
    ("outline", "Outline", "Write a slide outline in {lang}."),
    ("notes", "Speaker notes", "Write speaker notes in {lang}."),
    ("bullets", "Tighten bullets", "Shorten the bullet points."),
]


def setup(standin, config):
    with lock:
        options.clear()
        options.update({"status": None, "run": None, "enabled": True, "reason": None,
                        "max_text_chars": None, "labels": {}})
        runs.clear()


def _json(status, value):
    return {"status": status, "headers": {"content-type": "application/json"}, "body": value}


def _status_answer():
    if options.get("status") is not None:
        return options["status"]
    labels = options.get("labels") or {}
    answer = {"enabled": bool(options.get("enabled", True)), "offline_grace_hours": 24,
              "actions": [{"id": i, "label": labels.get(i, label), "instruction": text}
                          for i, label, text in ACTIONS]}
    if options.get("reason") is not None:
        answer["reason"] = options["reason"]
    if options.get("max_text_chars") is not None:
        answer["max_text_chars"] = options["max_text_chars"]
    return _json(200, answer)


def _run_answer(body):
    forced = options.get("run")
    if forced:
        return forced.pop(0) if len(forced) > 1 else forced[0]
    body = body if isinstance(body, dict) else {}
    action = str(body.get("action", ""))
    text = str(body.get("text", ""))
    if "TOP-SECRET" in text:
        return _json(200, {"ok": False, "error": "dlp_blocked"})
    seen, count = re.subn(r"\d{6,}", "[removed]", text)
    answer = {"ok": True, "sent": {"redacted": count > 0, "text": seen}, "meta": {"model": "vb-test"}}
    if action == "translate":
        answer["result"] = "[%s] %s" % (body.get("target", ""), text)
        answer["service"] = "Velbora Translator"
    elif action == "formula":
        answer["result"] = {"formula": "=SUM(B2:B9)", "explanation": "Adds the sales in B2 to B9."}
    else:
        answer["result"] = "%s: %s" % (action, body.get("prompt") or seen)
    return _json(200, answer)


def handle(req):
    if req.path not in ("/v1/docs-ai/status", "/v1/docs-ai/run"):
        return None
    signed_in = SESSION in req.headers.get("cookie", "")
    with lock:
        if req.path == "/v1/docs-ai/status" and req.method == "GET":
            if not signed_in and options.get("status") is None:
                return _json(401, {"error": "signed out"})
            return _status_answer()
        if req.path == "/v1/docs-ai/run" and req.method == "POST":
            try:
                body = req.json()
            except ValueError:
                return _json(400, {"error": "bad_request", "message": "The request is not JSON."})
            runs.append(body)
            if not signed_in and not options.get("run"):
                return _json(401, {"error": "signed out"})
            return _run_answer(body)
    return _json(405, {"error": "method"})


def control(req):
    parts = req.path.strip("/").split("/")
    with lock:
        if req.method == "POST" and parts == ["options"]:
            options.update(req.json())
            return 200, {"ok": True}
        if req.method == "GET" and parts == ["runs"]:
            return 200, list(runs)
        if req.method == "DELETE" and parts == ["runs"]:
            runs.clear()
            return 200, {"ok": True}
    return 404, {"error": "unknown"}
