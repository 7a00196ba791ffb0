// The document page script's constants and pure decisions: the first part
// of the script the document windows inject (see doc_window.js). Loaded by
// Node (no window), it exports its helpers for tests.
'use strict';
/* global module */

var EDITOR_PATHS = ['/docs/', '/browser/'];
var TOAST_MS = 2600;
var RETRY_401_MS = 1500;
var SAVE_ANSWER_MS = 60000;
var VERSION_POLL_MS = 600;
var VERSION_WAIT_MODIFIED_MS = 20000;
var VERSION_WAIT_UNMODIFIED_MS = 3000;
var BURST_POLL_MS = 700;
var BURST_AFTER_CLEAN_MS = 8000;
var BURST_AFTER_SAVE_MS = 15000;
var SAFETY_NET_MS = 15000;
var EDITOR_EXPORT_MS = 120000;
var RELEASE_MS = 1500;
var B64_CHUNK = 32768;

var T = {
  offlineLocalPage: 'The offline editor stopped. Your file is safe on disk.',
  offlineLocalDoc: 'Editing needs an internet connection; your file is safe on disk.',
  offlineCloud: 'Editing needs an internet connection; your document is safe in Velbora.',
  offlineAtStart: 'Editing needs an internet connection.',
  network: 'Velbora could not be reached just now (the request did not complete). Check your connection or ' +
    'VPN, then try again.',
  officeLocal: 'The offline editor could not start. Try again, or choose File > Offline Editing Pack.',
  officeService: 'The document service is starting up or unavailable. Try again in a minute.',
  signIn: 'Sign in to Velbora to edit documents.',
  generic: 'Something went wrong. Try again.',
  editorRefused: 'The editor address was not accepted.',
  editorNoSave: 'The editor could not save the document.',
  notWritten: 'The file could not be written to disk.',
  signInHint: 'Editing works offline. Sign in to Velbora for AI and cloud features.',
};
var CODE_TEXT = {
  password_protected: 'This file is password-protected.',
  not_an_office_file: 'This file is damaged or is not an office document.',
  too_large: 'This file is larger than 50 MB, the most Velbora Docs can open.',
  payload_too_large: 'This file is larger than 50 MB, the most Velbora Docs can open.',
  quota_exceeded: 'Your Velbora office storage is full. Delete some files in Office and try again.',
  too_many_files: 'Your Velbora office storage is full. Delete some files in Office and try again.',
  encrypted: 'This file is end-to-end encrypted and cannot be opened in the editor.',
  rate_limited: 'Too many conversions in the last hour. Try again later.',
  convert_failed: 'The document could not be converted to that format.',
  not_found: 'This document no longer exists.',
};
var SAVE_OK = ['written', 'current', 'cloud', 'none', 'skipped', 'no_target'];

// ---- pure helpers ---------------------------------------------------------

// "service", "local" or null: which document page `loc` is, if any.
function pageKind(loc, serviceOrigin, localOrigin) {
  if (!loc || loc.pathname !== '/desktop/doc') return null;
  if (serviceOrigin.indexOf('https://') === 0 && loc.origin === serviceOrigin) return 'service';
  if (localOrigin.indexOf('http://127.0.0.1:') === 0 && loc.origin === localOrigin) return 'local';
  return null;
}

function isLocalKind(kind) { return kind === 'local' || kind === 'new'; }

// The text shown for an opening or saving failure. `ctx`: `localPage`
// (the local host's page) and `localDoc` (the bytes live on this computer).
function offlineText(ctx) {
  if (ctx.localPage) return T.offlineLocalPage;
  return ctx.localDoc ? T.offlineLocalDoc : T.offlineCloud;
}

function errorText(e, ctx) {
  // A native refusal is a bare text; one that is a known code (a local file
  // that grew past the limit since it was opened: "too_large") reads as the
  // service's code does.
  if (typeof e === 'string' && Object.prototype.hasOwnProperty.call(CODE_TEXT, e)) return CODE_TEXT[e];
  var code = e && typeof e.code === 'string' ? e.code : '';
  if (code === 'offline') return offlineText(ctx);
  if (code === 'network') return T.network;
  if (code === 'office_unavailable') return ctx.localPage ? T.officeLocal : T.officeService;
  if (Object.prototype.hasOwnProperty.call(CODE_TEXT, code)) return CODE_TEXT[code];
  if (e && e.status === 401) return T.signIn;
  var message = e && (typeof e === 'string' ? e : e.message);
  return typeof message === 'string' && message ? message : T.generic;
}

// The editor's address resolved against the page, or null when it leaves
// the page's origin or the editor paths.
function editorUrl(actionUrl, pageHref) {
  if (typeof actionUrl !== 'string' || !actionUrl) return null;
  var u, page;
  try {
    page = new URL(pageHref);
    u = new URL(actionUrl, page);
  } catch (_) {
    return null;
  }
  if (u.origin !== page.origin) return null;
  for (var i = 0; i < EDITOR_PATHS.length; i++)
    if (u.pathname.indexOf(EDITOR_PATHS[i]) === 0) return u.href;
  return null;
}

// A "Download_As" address the page may fetch: same origin, under "/docs/".
function downloadUrl(url, pageHref) {
  if (typeof url !== 'string' || !url) return null;
  try {
    var page = new URL(pageHref), u = new URL(url, page);
    return u.origin === page.origin && u.pathname.indexOf('/docs/') === 0 ? u.href : null;
  } catch (_) {
    return null;
  }
}

function unoAllowed(command) { return typeof command === 'string' && /^\.uno:[A-Za-z]+$/.test(command); }

// The native action a key event stands for, or null.
function keyAction(ev, platform) {
  var mac = platform === 'macos';
  var mod = mac ? !!ev.metaKey && !ev.ctrlKey : !!ev.ctrlKey;
  if (ev.key === 'F11' && !mod && !ev.altKey) return mac ? null : 'fullscreen';
  if (!mod || ev.altKey) return null;
  var k = String(ev.key || '').toLowerCase();
  if (k === 's') return ev.shiftKey ? 'save_as' : 'save';
  if (ev.shiftKey) return null;
  return { p: 'print', o: 'open', n: 'new', w: 'close' }[k] || null;
}

// The lower-case text after a name's last dot ("" without one).
function extOf(name) {
  var s = String(name || ''), dot = s.lastIndexOf('.');
  return dot < 0 ? '' : s.slice(dot + 1).toLowerCase();
}

// A version as the page keeps it: a whole number, 0 when it is none.
function versionOf(v) {
  if (typeof v === 'number') return isFinite(v) && v >= 0 ? Math.floor(v) : 0;
  if (typeof v === 'string' && /^\d+$/.test(v.trim())) return parseInt(v.trim(), 10);
  return 0;
}

function editorMessage(id, values, now) {
  return JSON.stringify({ MessageId: id, SendTime: now, Values: values || {} });
}

// {id, values} of an editor message (JSON text or object), else null.
function parseEditorMessage(data) {
  var m = data;
  if (typeof m === 'string') {
    try { m = JSON.parse(m); } catch (_) { return null; }
  }
  if (!m || typeof m !== 'object' || typeof m.MessageId !== 'string') return null;
  var v = m.Values;
  if (!v || typeof v !== 'object' || Array.isArray(v)) v = {};
  return { id: m.MessageId, values: v };
}

// What `doc_saved` reports for a save whose write-back ended with `r`.
function saveOutcome(r) {
  if (!r || SAVE_OK.indexOf(r.result) !== -1) return { ok: true, error: null };
  if (r.result === 'conflict') return { ok: false, error: 'conflict' };
  return { ok: false, error: typeof r.error === 'string' && r.error ? r.error : T.notWritten };
}

// A release may delete the service copy only when the disk holds what the
// editor saved: the final sync ended and nothing waits to be written.
function releaseMayDelete(r) {
  return !!r && ['written', 'current', 'none', 'skipped', 'no_target'].indexOf(r.result) !== -1;
}

// One run at a time: a call while one runs asks for one more run after it
// and gets the promise of the whole series; the last run's result counts.
function singleFlight(runOnce) {
  var running = null, again = false;
  function go() {
    return Promise.resolve().then(runOnce).then(function (r) {
      if (again) {
        again = false;
        return go();
      }
      running = null;
      return r;
    }, function (e) {
      again = false;
      running = null;
      throw e;
    });
  }
  function run() {
    if (running) {
      again = true;
      return running;
    }
    running = go();
    return running;
  }
  run.busy = function () { return running !== null; };
  return run;
}

// Polls `sync` until its result is anything but "current", `changed()`
// says so, or the deadline passes; later calls only move the deadline.
function burster(sync, changed, now, sleep, onError) {
  var deadline = 0;
  function burst(ms) {
    var until = now() + ms;
    var running = deadline !== 0;
    if (until > deadline) deadline = until;
    if (running) return;
    var mark = changed();
    (function step() {
      sync().then(function (r) {
        if (!r || r.result !== 'current' || changed() !== mark || now() >= deadline) {
          deadline = 0;
          return;
        }
        sleep(BURST_POLL_MS).then(step);
      }, function (e) {
        deadline = 0;
        if (onError) onError(e);
      });
    })();
  }
  burst.deadline = function () { return deadline; };
  return burst;
}

// The one export the editor may have in hand: a new one cancels the one
// before; one that never comes back fails when its time is up.
function editorExports(post, failed, setTimer, clearTimer) {
  var pending = null;
  return {
    start: function (req, fmt) {
      if (pending) {
        var old = pending;
        pending = null;
        clearTimer(old.timer);
        failed(old.req, 'Cancelled.');
      }
      var p = { req: req, fmt: fmt };
      p.timer = setTimer(function () {
        if (pending !== p) return;
        pending = null;
        failed(req, 'The editor did not finish the export.');
      }, EDITOR_EXPORT_MS);
      pending = p;
      post('Action_Export', { Format: fmt });
    },
    // The export the editor's download answers, or null.
    take: function () {
      var p = pending;
      if (!p) return null;
      pending = null;
      clearTimer(p.timer);
      return p;
    },
  };
}

// Base64 in blocks of three 32 KiB pieces: a block of a multiple of three
// bytes encodes without padding, so the joined text stays canonical.
function toBase64(u8) {
  var parts = [], block = 3 * B64_CHUNK;
  for (var i = 0; i < u8.length; i += block) {
    var s = '';
    for (var j = i; j < Math.min(i + block, u8.length); j += B64_CHUNK)
      s += String.fromCharCode.apply(null, u8.subarray(j, Math.min(j + B64_CHUNK, i + block, u8.length)));
    parts.push(btoa(s));
  }
  return parts.join('');
}

function fromBase64(text) {
  var s = atob(String(text || '')), out = new Uint8Array(s.length);
  for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

function sha256Hex(bytes) {
  return crypto.subtle.digest('SHA-256', bytes).then(function (buf) {
    var u8 = new Uint8Array(buf), hex = '';
    for (var i = 0; i < u8.length; i++) hex += (u8[i] < 16 ? '0' : '') + u8[i].toString(16);
    return hex;
  });
}

if (typeof window === 'undefined' && typeof module === 'object' && module) {
  module.exports = {
    pageKind: pageKind, errorText: errorText, editorUrl: editorUrl, downloadUrl: downloadUrl,
    unoAllowed: unoAllowed, keyAction: keyAction, extOf: extOf, versionOf: versionOf,
    editorMessage: editorMessage, parseEditorMessage: parseEditorMessage, saveOutcome: saveOutcome,
    releaseMayDelete: releaseMayDelete, singleFlight: singleFlight, burster: burster,
    editorExports: editorExports, toBase64: toBase64, fromBase64: fromBase64, sha256Hex: sha256Hex,
  };
}
