// The document window's script, run in the top frame of every page a
// document view loads. It only wakes on the two document pages (the
// service's and the local document host's "/desktop/doc"), where it turns
// the empty page into the editor host: it opens the document on the service,
// loads the editor in a frame, speaks the editor's postMessage protocol and
// reports the document's state. The program injects it as one function
// made of doc_window_rules.js, this file and doc_window_commands.js (saving,
// write-back, export, release and the native commands), in that order, and
// fills in the values below first.

var HANDLE = '__HANDLE__';
var PLATFORM = '__PLATFORM__';
var LOCAL_ORIGIN = '__LOCAL_ORIGIN__';
var SERVICE_ORIGIN = '__SERVICE_ORIGIN__';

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
  // A later attempt (Try again, the editor's failure, back online) keeps the
  // link this page made: linking again would upload the file once more and
  // leave the first copy on the service, since a release deletes only one.
  if (st.fileId) return Promise.resolve(st.fileId);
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

// ---- the assistant panel -----------------------------------------------------------------

/*__ASSISTANT__*/

// The panel's requests: on the service's page straight to the service,
// on the local host's page through the native relay.
function ai(path, body) {
  if (LOCAL) {
    return call('doc_ai', { path: path, body: body === undefined ? null : body }).then(function (r) {
      return r && typeof r === 'object' ? r : { __status: 0, error: 'offline' };
    }, function (e) {
      // The relay's own refusal (a full outbox, say) is the panel's message.
      return { __status: 0, error: 'offline', message: String(e && e.message !== undefined ? e.message : e) };
    });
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
  // The offline editor is for that very case: its page starts without the
  // bar (nothing there would hide it again).
  if (!LOCAL && navigator.onLine === false) showBar('offline', T.offlineAtStart);
  boot();
}
// Started once the whole script has run: the commands' half comes after this.
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else Promise.resolve().then(start);
