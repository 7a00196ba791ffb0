// The document page script's second half: saving through the editor, the
// write-back of a local file's saved versions, export, release and the
// commands the native side sends on `__LUMODOC__`. It runs inside the same
// function as doc_window.js and shares its page state.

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

// A run belongs to the link it started on: once the page released that link
// (a reload links the file again), the run stops before its write-back, and
// a write-back already on its way names its link so the native side can
// refuse it. Its versions count from another start than the new link's.
function syncOnce() {
  var id = st.fileId;
  function stale() { return st.fileId !== id; }
  return meta().then(function (m) {
    if (stale()) return { result: 'skipped' };
    if (!m || !(versionOf(m.version) > st.diskVersion)) return { result: 'current' };
    return requestBytes('GET', filePath(id) + '/download').then(function (d) {
      if (stale()) return { result: 'skipped' };
      var version = d.version || versionOf(m.version);
      var headers = { 'x-doc-version': String(version), 'x-doc-link': id };
      return callRaw('doc_write_back', d.bytes, headers).then(function (a) {
        a = a && typeof a === 'object' ? a : {};
        if (stale()) return { result: 'skipped' };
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

