// The document window's script, run in the top frame of every page a
// document view loads. It only wakes on the two document pages (the
// service's and the local document host's "/desktop/doc"), where it turns
// the empty page into the editor host: it opens the document on the service,
// loads the editor in a frame, speaks the editor's postMessage protocol,
// keeps a local file in step with the versions the editor saves, exports,
// and answers the native side's commands on `__LUMODOC__`. The native side
// fills in the values below before the script is injected. Loaded by Node
// (no window), it only exports its pure helpers for tests.
(function () {
  'use strict';

  var HANDLE = '__HANDLE__';
  var PLATFORM = '__PLATFORM__';
  var LOCAL_ORIGIN = '__LOCAL_ORIGIN__';
  var SERVICE_ORIGIN = '__SERVICE_ORIGIN__';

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

  var helpers = {
    pageKind: pageKind, errorText: errorText, editorUrl: editorUrl, downloadUrl: downloadUrl,
    unoAllowed: unoAllowed, keyAction: keyAction, extOf: extOf, versionOf: versionOf,
    editorMessage: editorMessage, parseEditorMessage: parseEditorMessage, saveOutcome: saveOutcome,
    releaseMayDelete: releaseMayDelete, singleFlight: singleFlight, burster: burster,
    editorExports: editorExports, toBase64: toBase64,
    fromBase64: fromBase64, sha256Hex: sha256Hex,
  };
  if (typeof window === 'undefined') {
    if (typeof module === 'object' && module) module.exports = helpers;
    return;
  }

  // ---- the page ---------------------------------------------------------------

  var KIND = pageKind(location, SERVICE_ORIGIN, LOCAL_ORIGIN);
  if (!KIND) return;
  if (!/^[0-9a-f]{32}$/.test(HANDLE)) return;
  if (Object.prototype.hasOwnProperty.call(window, '__LUMODOC__')) return;
  var IPC = window.__VELBORA_IPC__;
  if (!IPC || typeof IPC.invoke !== 'function') return;
  var LOCAL = KIND === 'local';

  var st = {
    info: null, fileId: null, vaultId: null, ext: '', name: '',
    canWrite: true, version: 0, diskVersion: 0, modified: false, loaded: false,
    online: navigator.onLine !== false, attempt: 0, frame: null, lastSave: null,
  };
  var saveWaiters = [];
  var editorListeners = [];
  var assistant = null;
  var ui = {};
  var barKind = null, hintShowing = false, hintDismissed = false;
  var booting = false, retry401Used = false;
  var cachedVersion = null, cachingVersion = null;

  function noop() {}
  function quiet(p) { if (p && p.catch) p.catch(noop); }
  function delay(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function enc(s) { return encodeURIComponent(String(s)); }
  function isLocalDoc() { return !!st.info && isLocalKind(st.info.kind); }
  function ctx() { return { localPage: LOCAL, localDoc: isLocalDoc() }; }
  function textOf(e) { return errorText(e, ctx()); }

  // ---- native calls -----------------------------------------------------------

  function call(cmd, args) {
    var a = { handle: HANDLE };
    for (var k in args || {}) a[k] = args[k];
    return IPC.invoke(cmd, a);
  }
  function callRaw(cmd, bytes, headers) {
    var h = { 'x-doc-handle': HANDLE };
    for (var k in headers || {}) h[k] = String(headers[k]);
    return IPC.invoke(cmd, { data: toBase64(bytes) }, { headers: h });
  }
  function reportState(values) { quiet(call('doc_state', values)); }
  function docCommand(action) { quiet(call('doc_command', { action: action })); }
  function debug(what, e) {
    var m = what + ': ' + (e && typeof e === 'object' ? (e.message || e.code || JSON.stringify(e)) : String(e));
    quiet(call('doc_command', { action: 'debug: ' + m.slice(0, 300) }));
  }

  // ---- the service's API --------------------------------------------------------

  function apiError(status, code, message) {
    var e = new Error(message || '');
    e.status = status;
    e.code = code || '';
    return e;
  }

  function request(method, path, opts) {
    opts = opts || {};
    var headers = { accept: opts.accept || 'application/json' };
    if (opts.body !== undefined) headers['content-type'] = 'application/octet-stream';
    if (LOCAL) headers['x-doc-handle'] = HANDLE;
    var init = { method: method, credentials: 'same-origin', cache: 'no-store', headers: headers };
    if (opts.body !== undefined) init.body = opts.body;
    if (opts.keepalive) init.keepalive = true;
    return fetch(path, init).then(function (resp) {
      setOnline(true);
      if (resp.ok) return resp;
      return resp.text().then(function (text) {
        var body = null;
        try { body = JSON.parse(text); } catch (_) { body = null; }
        var code = body && typeof body.error === 'string' ? body.error : '';
        var message = body && typeof body.message === 'string' ? body.message : '';
        throw apiError(resp.status, code, message);
      }, function () { throw apiError(resp.status, '', ''); });
    }, function () {
      var offline = navigator.onLine === false;
      if (offline) setOnline(false);
      throw apiError(0, offline ? 'offline' : 'network', '');
    });
  }
  function requestJson(method, path, opts) {
    return request(method, path, opts).then(function (r) { return r.json(); });
  }
  // File bytes and the version the answer names (0 without one).
  function requestBytes(method, path) {
    return request(method, path, { accept: '*/*' }).then(function (r) {
      var version = versionOf(r.headers.get('x-wopi-itemversion'));
      return r.arrayBuffer().then(function (buf) { return { bytes: new Uint8Array(buf), version: version }; });
    });
  }
  function filePath(id) { return '/v1/office/files/' + enc(id); }

  // ---- the interface ------------------------------------------------------------

  var CSS = [
    'html,body{margin:0;height:100%;background:#fff;color:#1f2328;font:14px system-ui,sans-serif}',
    '#vb{display:flex;flex-direction:column;height:100%}',
    '#vb-bar{display:flex;align-items:center;gap:12px;padding:6px 12px;border-bottom:1px solid transparent}',
    '#vb-bar[hidden]{display:none}',
    '#vb-bar.offline{background:#fff4d6;color:#4d3800;border-color:#f0d58a}',
    '#vb-bar.error{background:#fde7e7;color:#6b1212;border-color:#f3b5b5}',
    '#vb-bar.info{background:#eaf2fd;color:#0b3d75;border-color:#c5dbf5}',
    '#vb-bar span{flex:1}',
    '#vb-stage{position:relative;flex:1;min-height:0}',
    '#vb-stage iframe{position:absolute;inset:0;width:100%;height:100%;border:0}',
    '#vb-cover{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;' +
      'background:inherit;z-index:2}',
    '#vb-cover[hidden]{display:none}',
    '#vb-card{max-width:440px;text-align:center}',
    '#vb-card .vb-spin{width:28px;height:28px;margin:0 auto 16px;border:3px solid #ddd;border-top-color:#c8102e;' +
      'border-radius:50%;animation:vbspin 1s linear infinite}',
    '#vb-card .vb-row{display:flex;gap:8px;justify-content:center;margin-top:16px}',
    'button{font:inherit;padding:6px 14px;border-radius:6px;border:1px solid #bbb;background:transparent;' +
      'color:inherit;cursor:pointer}',
    'button.vb-primary{background:#c8102e;border-color:#c8102e;color:#fff}',
    '#vb-toast{position:fixed;left:50%;bottom:24px;transform:translateX(-50%);background:#24292f;color:#fff;' +
      'padding:8px 16px;border-radius:6px;opacity:0;transition:opacity .2s;pointer-events:none;z-index:3}',
    '#vb-toast.vb-on{opacity:.94}',
    '@keyframes vbspin{to{transform:rotate(360deg)}}',
    '@media (prefers-color-scheme:dark){html,body{background:#1e1e1e;color:#e6e6e6}' +
      '#vb-bar.offline{background:#3d3214;color:#f5e3b0;border-color:#5c4a17}' +
      '#vb-bar.error{background:#4a1d1d;color:#ffd7d7;border-color:#6e2a2a}' +
      '#vb-bar.info{background:#14283d;color:#cfe3fb;border-color:#1f3d5c}' +
      '#vb-card .vb-spin{border-color:#444;border-top-color:#ff5a6e}}',
  ].join('\n');

  function el(tag, id) {
    var e = document.createElement(tag);
    if (id) e.id = id;
    return e;
  }

  function buildUi() {
    document.title = 'Velbora Docs';
    var style = el('style');
    style.textContent = CSS;
    document.head.appendChild(style);
    ui.root = el('div', 'vb');
    ui.bar = el('div', 'vb-bar');
    ui.bar.hidden = true;
    ui.barText = el('span');
    ui.barButton = el('button');
    ui.barButton.hidden = true;
    ui.bar.appendChild(ui.barText);
    ui.bar.appendChild(ui.barButton);
    ui.stage = el('div', 'vb-stage');
    ui.cover = el('div', 'vb-cover');
    ui.card = el('div', 'vb-card');
    ui.cover.appendChild(ui.card);
    ui.stage.appendChild(ui.cover);
    ui.root.appendChild(ui.bar);
    ui.root.appendChild(ui.stage);
    ui.toast = el('div', 'vb-toast');
    var body = el('body');
    body.appendChild(ui.root);
    body.appendChild(ui.toast);
    if (document.body) document.documentElement.replaceChild(body, document.body);
    else document.documentElement.appendChild(body);
  }

  // Cover of `kind` ("loading" or "error") with a heading, an optional
  // paragraph and buttons [{label, run}], the first one the primary one.
  function showCover(kind, heading, text, buttons) {
    var card = ui.card;
    card.textContent = '';
    card.className = kind;
    if (kind === 'loading') card.appendChild(el('div')).className = 'vb-spin';
    card.appendChild(el('h2')).textContent = heading;
    if (text) card.appendChild(el('p')).textContent = text;
    if (buttons && buttons.length) {
      var row = card.appendChild(el('div'));
      row.className = 'vb-row';
      buttons.forEach(function (b, i) {
        var button = row.appendChild(el('button'));
        button.textContent = b.label;
        if (i === 0) button.className = 'vb-primary';
        button.addEventListener('click', b.run);
      });
    }
    ui.cover.hidden = false;
  }
  function hideCover() { ui.cover.hidden = true; }

  // The status bar of `kind` ("offline", "error", "info"), or none.
  function showBar(kind, text, button) {
    barKind = kind || null;
    hintShowing = false;
    if (!kind) {
      ui.bar.hidden = true;
      return;
    }
    ui.bar.className = kind;
    ui.barText.textContent = text;
    ui.barButton.hidden = !(button && button.label);
    ui.barButton.textContent = button && button.label ? button.label : '';
    ui.barButton.onclick = button && button.run ? button.run : null;
    ui.bar.hidden = false;
  }

  var toastTimer = 0;
  function toast(text) {
    ui.toast.textContent = String(text);
    ui.toast.className = 'vb-on';
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { ui.toast.className = ''; }, TOAST_MS);
  }

  // ---- connectivity and the sign-in hint ----------------------------------------

  function setOnline(value) {
    if (LOCAL || value === st.online) return;
    st.online = value;
    reportState({ online: value });
    if (!value) {
      showBar('offline', offlineText(ctx()));
      return;
    }
    if (barKind === 'offline') showBar(null);
    if (!st.loaded) boot();
    else quiet(syncNow());
  }

  function onSession(s) {
    s = s && typeof s === 'object' ? s : {};
    var signedOut = s.signed_in === false && !s.offline_grace_until;
    if (LOCAL && signedOut && !hintDismissed && !barKind) {
      showBar('info', T.signInHint, {
        label: 'Dismiss',
        run: function () {
          hintDismissed = true;
          showBar(null);
        },
      });
      hintShowing = true;
      return;
    }
    if (hintShowing && (s.signed_in || s.offline_grace_until)) showBar(null);
  }
  function askSession() {
    return call('doc_session').then(onSession, noop);
  }

  // ---- opening --------------------------------------------------------------------

  function boot() {
    if (booting) return;
    booting = true;
    openAttempt();
  }

  function openAttempt() {
    st.attempt++;
    showCover('loading', st.name ? 'Opening ' + st.name : 'Opening document');
    open().then(function () {
      booting = false;
    }, function (e) {
      if (e && e.status === 401 && !retry401Used) {
        // A window opened at start-up can be ahead of the stored sign-in.
        retry401Used = true;
        askSession();
        delay(RETRY_401_MS).then(openAttempt);
        return;
      }
      booting = false;
      showOpenError(e);
    });
  }

  function showOpenError(e) {
    var signIn = !!e && e.status === 401;
    var buttons = [];
    if (signIn) buttons.push({ label: 'Open Velbora', run: function () { quiet(call('doc_show_main')); } });
    buttons.push({
      label: 'Try again',
      run: function () {
        retry401Used = false;
        askSession();
        boot();
      },
    });
    buttons.push({ label: 'Close', run: function () { docCommand('close'); } });
    showCover('error', signIn ? 'Sign in to edit' : 'Could not open the document', textOf(e), buttons);
  }

  function open() {
    var info, answer;
    return (LOCAL ? Promise.resolve() : askSession()).then(function () {
      return st.info || call('doc_info');
    }).then(function (i) {
      info = st.info = i;
      st.name = String(info.name || '');
      st.ext = String(info.ext || '');
      st.canWrite = info.can_write !== false;
      document.title = st.name + ' \u2014 Velbora Docs';
      showCover('loading', 'Opening ' + st.name);
      if (info.kind === 'vault') {
        st.vaultId = String(info.id);
        return requestJson('POST', '/v1/office/vault/' + enc(info.id) + '/open');
      }
      return serviceFileId(info).then(function (id) {
        st.fileId = id;
        return requestJson('POST', filePath(id) + '/open');
      });
    }).then(function (a) {
      answer = a && typeof a === 'object' ? a : {};
      var file = answer.file && typeof answer.file === 'object' ? answer.file : {};
      if (answer.can_write === false) st.canWrite = false;
      if (typeof file.version === 'number') st.version = versionOf(file.version);
      if (st.diskVersion === 0) st.diskVersion = versionOf(info.disk_version);
      if (isLocalDoc() && st.diskVersion === 0) st.diskVersion = st.version;
      var url = editorUrl(answer.action_url, location.href);
      if (!url) throw new Error(T.editorRefused);
      mountEditor(url, answer);
      var cloudName = null;
      if (!isLocalDoc() && typeof file.name === 'string' && file.name) {
        cloudName = st.name = file.name;
        st.ext = typeof file.ext === 'string' && file.ext ? file.ext : extOf(file.name);
        if (st.frame) st.frame.title = st.name;
        document.title = st.name + ' \u2014 Velbora Docs';
      }
      reportState({ can_write: st.canWrite, version: st.version, name: cloudName });
    });
  }

  // The service file that stands for the document: the cloud id, the one a
  // local document was linked to before, or a new link of its bytes.
  function serviceFileId(info) {
    if (info.kind === 'office') return Promise.resolve(String(info.id));
    if (info.server_id) return Promise.resolve(String(info.server_id));
    var read = info.kind === 'local' ? call('doc_read_local').then(fromBase64) : Promise.resolve(new Uint8Array(0));
    var bytes;
    return read.then(function (b) {
      bytes = b;
      return sha256Hex(bytes);
    }).then(function (digest) {
      return requestJson('PUT', '/v1/office/files/local-link?name=' + enc(st.name) + '&sha256=' + digest,
        { body: bytes });
    }).then(function (link) {
      st.diskVersion = versionOf(link.version);
      return call('doc_linked', { id: link.id, version: versionOf(link.version) }).then(function () {
        return String(link.id);
      });
    });
  }

  function mountEditor(url, answer) {
    if (st.frame) st.frame.remove();
    var name = 'vb-editor-' + st.attempt;
    var frame = el('iframe');
    frame.name = name;
    frame.title = st.name;
    frame.setAttribute('allow', 'clipboard-read *; clipboard-write *; fullscreen');
    frame.allowFullscreen = true;
    frame.addEventListener('load', function () { hookFrame(frame); });
    ui.stage.insertBefore(frame, ui.cover);
    st.frame = frame;
    var form = el('form');
    form.method = 'POST';
    form.action = url;
    form.target = name;
    form.style.display = 'none';
    [['access_token', answer.access_token], ['access_token_ttl', answer.access_token_ttl || 0]].forEach(function (f) {
      var input = form.appendChild(el('input'));
      input.type = 'hidden';
      input.name = f[0];
      input.value = f[1] === undefined || f[1] === null ? '' : String(f[1]);
    });
    document.body.appendChild(form);
    form.submit();
    form.remove();
  }

  function hookFrame(frame) {
    try {
      var d = frame.contentDocument;
      if (d && !d.__vbHooked) {
        d.__vbHooked = true;
        d.addEventListener('keydown', onKey, true);
      }
    } catch (_) {
      // Another origin: the editor keeps its own keys.
    }
  }

  // ---- the editor's messages ------------------------------------------------------

  function post(id, values) {
    var w = st.frame && st.frame.contentWindow;
    if (w) w.postMessage(editorMessage(id, values, Date.now()), location.origin);
  }

  function onEditorMessage(m) {
    var v = m.values;
    switch (m.id) {
      case 'App_LoadingStatus':
        if (v.Status === 'Frame_Ready') post('Host_PostmessageReady', {});
        else if (v.Status === 'Document_Loaded') documentLoaded();
        else if (v.Status === 'Failed')
          showCover('error', 'Could not open the document', 'The editor could not load this file.',
            [{ label: 'Try again', run: boot }]);
        break;
      case 'Doc_ModifiedStatus':
        if (typeof v.Modified === 'boolean' && v.Modified !== st.modified) {
          st.modified = v.Modified;
          reportState({ modified: v.Modified });
          if (!v.Modified) syncBurst(BURST_AFTER_CLEAN_MS);
        }
        break;
      case 'Action_Save_Resp': {
        st.lastSave = v;
        var waiters = saveWaiters;
        saveWaiters = [];
        waiters.forEach(function (w) { w(v); });
        syncBurst(BURST_AFTER_SAVE_MS);
        break;
      }
      case 'UI_Close':
        docCommand('close');
        break;
      case 'Download_As':
        onDownloadAs(v);
        break;
      case 'Clicked_Button':
        if (v.Id === 'vb-assistant' && assistant) assistant.toggle();
        break;
    }
  }

  function documentLoaded() {
    st.loaded = true;
    hideCover();
    if (st.frame) hookFrame(st.frame);
    cacheCloud();
    reportState({ loaded: true });
    try { st.frame.contentWindow.focus(); } catch (_) { /* nothing to focus */ }
    post('Insert_Button', {
      id: 'vb-assistant',
      imgurl: SPARKLE,
      hint: 'Velbora Assistant',
      label: 'Assistant',
      mobile: false,
      postmessage: true,
    });
  }

  var SPARKLE = 'data:image/svg+xml,' + encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">' +
    '<path fill="#c8102e" d="M12 2l2.2 6.6L21 11l-6.8 2.4L12 20l-2.2-6.6L3 11l6.8-2.4z"/>' +
    '<path fill="#c8102e" d="M19 15l.9 2.1L22 18l-2.1.9L19 21l-.9-2.1L16 18l2.1-.9z"/></svg>');

  window.addEventListener('message', function (e) {
    // Only the current editor frame, on the page's own origin, speaks here.
    if (e.origin !== location.origin || !st.frame || e.source !== st.frame.contentWindow) return;
    var m = parseEditorMessage(e.data);
    if (!m) return;
    onEditorMessage(m);
    editorListeners.slice().forEach(function (fn) {
      try { fn(m); } catch (_) { /* a listener's fault stays its own */ }
    });
  });

  // ---- keys -------------------------------------------------------------------------

  function onKey(e) {
    var action = keyAction(e, PLATFORM);
    if (!action) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.repeat) return;
    docCommand(action);
  }

  // ---- the offline copy ---------------------------------------------------------------

  function cacheCloud() {
    if (LOCAL || !st.info || st.info.kind !== 'office' || !st.fileId) return;
    var want = st.version;
    if (want === cachedVersion || want === cachingVersion) return;
    cachingVersion = want;
    var sent;
    requestBytes('GET', filePath(st.fileId) + '/download').then(function (d) {
      sent = d.version || want;
      return callRaw('doc_cache', d.bytes, { 'x-doc-version': String(sent) });
    }).then(function () {
      cachedVersion = sent;
    }, function (e) {
      debug('offline copy', e);
    }).then(function () {
      if (cachingVersion === want) cachingVersion = null;
    });
  }

  // ---- versions and write-back ----------------------------------------------------------

  // The stored file's metadata (null without a file id); a new version is
  // recorded, reported and cached.
  function meta() {
    if (!st.fileId) return Promise.resolve(null);
    return requestJson('GET', filePath(st.fileId)).then(function (m) {
      m = m && typeof m === 'object' ? m : {};
      var v = versionOf(m.version);
      if (typeof m.version === 'number' && v !== st.version) {
        st.version = v;
        reportState({ version: v });
        cacheCloud();
      }
      return m;
    });
  }

  function syncOnce() {
    return meta().then(function (m) {
      if (!m || !(versionOf(m.version) > st.diskVersion)) return { result: 'current' };
      return requestBytes('GET', filePath(st.fileId) + '/download').then(function (d) {
        var version = d.version || versionOf(m.version);
        return callRaw('doc_write_back', d.bytes, { 'x-doc-version': String(version) }).then(function (a) {
          a = a && typeof a === 'object' ? a : {};
          if (typeof a.disk_version === 'number') st.diskVersion = versionOf(a.disk_version);
          return { result: a.status, error: a.error, disk_version: a.disk_version };
        }, function (e) {
          debug('write-back', e);
          throw e;
        });
      });
    });
  }

  var syncSeries = singleFlight(syncOnce);
  function syncNow() {
    if (!isLocalDoc() || !st.fileId) return Promise.resolve({ result: 'none' });
    return syncSeries();
  }

  var burst = burster(syncNow, function () { return st.version; }, Date.now, delay,
    function (e) { debug('sync', e); });
  function syncBurst(ms) { if (isLocalDoc()) burst(ms); }

  setInterval(function () {
    if (st.loaded && st.online && isLocalDoc() && !syncSeries.busy())
      syncNow().catch(function (e) { debug('sync', e); });
  }, SAFETY_NET_MS);

  // ---- saving ----------------------------------------------------------------------------

  function saveInEditor() {
    if (!st.loaded || !st.canWrite) return Promise.resolve({ success: true, result: 'skipped' });
    var wasModified = st.modified, before = st.version;
    return new Promise(function (resolve, reject) {
      var waiter = function (values) {
        clearTimeout(timer);
        resolve(values);
      };
      var timer = setTimeout(function () {
        var i = saveWaiters.indexOf(waiter);
        if (i !== -1) saveWaiters.splice(i, 1);
        reject(apiError(0, st.online ? 'office_unavailable' : 'offline', ''));
      }, SAVE_ANSWER_MS);
      saveWaiters.push(waiter);
      post('Action_Save', { DontTerminateEdit: true, DontSaveIfUnmodified: !isLocalDoc() && !wasModified, Notify: true });
    }).then(function (values) {
      if (values && values.success === false)
        throw new Error(typeof values.result === 'string' && values.result ? values.result : T.editorNoSave);
      // The editor uploads the saved file itself; wait until that shows.
      var until = Date.now() + (wasModified ? VERSION_WAIT_MODIFIED_MS : VERSION_WAIT_UNMODIFIED_MS);
      function look() {
        return meta().then(function (m) { return !m || versionOf(m.version) > before; }, function () { return false; })
          .then(function (done) {
            if (done || Date.now() >= until) return values;
            return delay(VERSION_POLL_MS).then(look);
          });
      }
      return look();
    });
  }

  function save(req) {
    saveInEditor().then(function () {
      return isLocalDoc() ? syncNow() : { result: 'cloud' };
    }).then(function (r) {
      var o = saveOutcome(r);
      quiet(call('doc_saved', { req: req, ok: o.ok, error: o.error }));
    }, function (e) {
      quiet(call('doc_saved', { req: req, ok: false, error: textOf(e) }));
    });
  }

  // ---- export ---------------------------------------------------------------------------

  function exportFailed(req, error) { quiet(call('doc_export_failed', { req: req, error: error })); }

  function exportDoc(req, fmt) {
    if (LOCAL && fmt !== st.ext && st.loaded) {
      editorExport(req, fmt);
      return;
    }
    var first = st.canWrite && (st.modified || isLocalDoc()) ? saveInEditor().catch(noop) : Promise.resolve();
    first.then(function () {
      var vault = st.info && st.info.kind === 'vault';
      var id = vault ? st.vaultId : st.fileId;
      if (!id) throw new Error(T.generic);
      if (fmt === st.ext)
        return requestBytes('GET', vault ? '/v1/vault/' + enc(id) + '/download' : filePath(id) + '/download');
      var base = vault ? '/v1/office/vault/' + enc(id) : filePath(id);
      return requestBytes('POST', base + '/convert?to=' + enc(fmt)).then(function (d) {
        return { bytes: d.bytes, version: st.version };
      });
    }).then(function (d) {
      return callRaw('doc_export_data', d.bytes, { 'x-doc-req': String(req), 'x-doc-version': String(d.version || st.version) });
    }).catch(function (e) {
      exportFailed(req, textOf(e));
    });
  }

  var exportsInEditor = editorExports(post, exportFailed, setTimeout, clearTimeout);
  function editorExport(req, fmt) { exportsInEditor.start(req, fmt); }

  function onDownloadAs(v) {
    var url = downloadUrl(v.URL, location.href);
    if (!url) return;
    var p = exportsInEditor.take();
    if (!p) {
      // The editor's own Print or Download As: the native dialogs take over.
      docCommand(v.Type === 'print' ? 'print' : 'save_copy');
      return;
    }
    var headers = {};
    if (LOCAL) headers['x-doc-handle'] = HANDLE;
    fetch(url, { credentials: 'same-origin', cache: 'no-store', headers: headers }).then(function (r) {
      if (!r.ok) throw apiError(r.status, 'convert_failed', '');
      return r.arrayBuffer();
    }, function () {
      throw apiError(0, navigator.onLine === false ? 'offline' : 'network', '');
    }).then(function (buf) {
      return callRaw('doc_export_data', new Uint8Array(buf), { 'x-doc-req': String(p.req), 'x-doc-version': String(st.version) });
    }).catch(function (e) {
      exportFailed(p.req, textOf(e));
    });
  }

  // ---- release ---------------------------------------------------------------------------

  // Ends the page's use of its service file. A version the editor saved but
  // the disk does not hold yet goes to the disk first; when that cannot be
  // done in time the service copy is kept, since deleting it would lose the
  // edit for good.
  function release() {
    if (!isLocalDoc() || !st.fileId) return Promise.resolve();
    var id = st.fileId, name = st.name, timedOut = false;
    var limit = delay(RELEASE_MS).then(function () { timedOut = true; });
    var work = syncNow().then(null, function (e) { return { result: 'failed', error: textOf(e) }; }).then(function (r) {
      if (timedOut || !releaseMayDelete(r)) {
        debug('release', 'kept the service copy of \u201c' + name + '\u201d (' + id + '): ' +
          (timedOut ? 'its last saved version was not written to disk in time' :
            'its last saved version was not written to disk (' + (r && (r.error || r.result)) + ')'));
        return;
      }
      var headers = {};
      if (LOCAL) headers['x-doc-handle'] = HANDLE;
      return fetch(filePath(id), {
        method: 'DELETE', credentials: 'same-origin', cache: 'no-store', keepalive: true, headers: headers,
      }).then(noop, noop);
    });
    return Promise.race([work, limit.then(function () {
      // The final sync may still be on its way: its own answer decides then.
    })]);
  }

  // ---- native commands -------------------------------------------------------------------

  function text(v) { return typeof v === 'string' ? v : ''; }

  function cmd(m) {
    if (!m || typeof m !== 'object' || typeof m.op !== 'string') return;
    switch (m.op) {
      case 'save':
        save(m.req);
        break;
      case 'export':
        exportDoc(m.req, text(m.fmt));
        break;
      case 'sync':
        quiet(syncNow());
        break;
      case 'release':
        release().then(function () { docCommand('released'); });
        break;
      case 'reload':
        release().then(function () {
          st.info = null;
          st.fileId = null;
          st.vaultId = null;
          st.loaded = false;
          st.modified = false;
          st.version = 0;
          st.diskVersion = 0;
          showBar(null);
          boot();
          if (text(m.text)) toast(m.text);
        });
        break;
      case 'retitle':
        if (!st.info) break;
        if (text(m.name)) {
          st.name = st.info.name = m.name;
          if (st.frame) st.frame.title = st.name;
          document.title = st.name + ' \u2014 Velbora Docs';
        }
        if (text(m.kind)) st.info.kind = m.kind;
        if (typeof m.disk_version === 'number') st.diskVersion = versionOf(m.disk_version);
        break;
      case 'notice':
        if (m.level === 'error') {
          var action = text(m.action) || 'retry_write';
          showBar('error', text(m.text), text(m.button) ? { label: m.button, run: function () { docCommand(action); } } : null);
        } else if (m.level === 'clear') {
          if (barKind === 'error') showBar(null);
        } else {
          toast(text(m.text));
        }
        break;
      case 'uno':
        if (unoAllowed(m.command)) post('Send_UNO_Command', { Command: m.command });
        break;
      case 'focus':
        try { st.frame.contentWindow.focus(); } catch (_) { /* no frame yet */ }
        break;
      case 'assistant':
        if (assistant) assistant.toggle();
        break;
      case 'session':
        onSession(m.session && typeof m.session === 'object' ? m.session : {});
        break;
    }
  }

  Object.defineProperty(window, '__LUMODOC__', {
    value: Object.freeze({ cmd: cmd }), writable: false, configurable: false, enumerable: false,
  });

  // ---- the assistant panel -----------------------------------------------------------------

  /*__ASSISTANT__*/

  // The panel's requests: on the service's page straight to the service,
  // on the local host's page through the native relay.
  function ai(path, body) {
    if (LOCAL) {
      return call('doc_ai', { path: path, body: body === undefined ? null : body }).then(function (r) {
        return r && typeof r === 'object' ? r : { __status: 0, error: 'offline' };
      }, function () { return { __status: 0, error: 'offline' }; });
    }
    var init = { method: body === undefined ? 'GET' : 'POST', credentials: 'same-origin', cache: 'no-store',
      headers: { accept: 'application/json' } };
    if (body !== undefined) {
      init.headers['content-type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return fetch('/v1/docs-ai/' + path, init).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (j) {
        j = j && typeof j === 'object' && !Array.isArray(j) ? j : {};
        j.__status = r.status;
        return j;
      });
    }, function () { return { __status: 0, error: 'offline' }; });
  }

  function startAssistant() {
    if (typeof LumoAssistant !== 'function') return;
    try {
      assistant = LumoAssistant({
        stage: ui.stage,
        root: ui.root,
        local: LOCAL,
        ext: function () { return st.ext; },
        name: function () { return st.name; },
        post: post,
        onMessage: function (fn) { if (typeof fn === 'function') editorListeners.push(fn); },
        ai: ai,
        toast: toast,
        openVexo: function () { docCommand('open_vexo'); },
      });
    } catch (e) {
      assistant = null;
      debug('assistant', e);
    }
  }

  // ---- start ---------------------------------------------------------------------------------

  window.addEventListener('online', function () { setOnline(true); });
  window.addEventListener('offline', function () { setOnline(false); });
  window.addEventListener('keydown', onKey, true);

  function start() {
    buildUi();
    startAssistant();
    if (LOCAL) askSession();
    if (navigator.onLine === false) showBar('offline', offlineText(ctx()));
    boot();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
