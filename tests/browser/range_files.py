"""Stand-in plug-in: downloadable files of a fixed byte pattern that honour
"range: bytes=N-", for the browser's download tests.

GET /range/<name>?size=N[&pace=MS]
    the file <name> of N bytes, byte i being pattern_byte(i), as an
    attachment; with "range: bytes=K-" (K < N) the bytes from K as 206 with
    content-range; K >= N answers 416. pace: 16 KiB every MS milliseconds.
Control:
    POST /cut {"name": n, "after": M}: the next GET of n breaks off after M
                                       bytes of its body (once).
"""

import threading

lock = threading.Lock()
cuts = {}
PATTERN = bytes((i * 7 + 3) % 251 for i in range(251))


def pattern(start, end):
    reps = end // len(PATTERN) + 1
    return (PATTERN * reps)[start:end]


def setup(standin, config):
    with lock:
        cuts.clear()


def handle(req):
    if not req.path.startswith("/range/") or req.method not in ("GET", "HEAD"):
        return None
    name = req.path[len("/range/"):]
    size = int(req.params.get("size", ["0"])[0])
    headers = {"content-type": "application/octet-stream",
               "content-disposition": 'attachment; filename="%s"' % name,
               "accept-ranges": "bytes"}
    status, start = 200, 0
    wanted = req.headers.get("range", "")
    if wanted.startswith("bytes=") and wanted.endswith("-"):
        start = int(wanted[len("bytes="):-1])
        if start >= size:
            headers["content-range"] = "bytes */%d" % size
            return {"status": 416, "headers": headers, "body": ""}
        status = 206
        headers["content-range"] = "bytes %d-%d/%d" % (start, size - 1, size)
    answer = {"status": status, "headers": headers,
              "body_bytes": pattern(start, size)}
    pace = req.params.get("pace")
    if pace:
        answer["chunk_size"] = 16384
        answer["chunk_delay_ms"] = int(pace[0])
    with lock:
        if name in cuts:
            answer["truncate_after"] = cuts.pop(name)
    return answer


def control(req):
    if req.method == "POST" and req.path == "/cut":
        spec = req.json()
        with lock:
            cuts[spec["name"]] = int(spec["after"])
        return 200, {"ok": True}
    return 404, {"error": "unknown control"}
