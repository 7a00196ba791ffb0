// The Offline Editing Pack window: shows the engine's status, polled and
// pushed, and sends the user's choices as engine actions.
(function () {
  'use strict';

  var POLL_MS = 700;
  var ipc = window.__VELBORA_IPC__;
  if (!ipc) return;

  function $(id) { return document.getElementById(id); }
  function mb(bytes) { return Math.round(bytes / 1048576) + ' MB'; }

  function render(status) {
    if (!status || typeof status !== 'object') return;
    var install = status.install || {};
    var state = $('state'), bar = $('bar'), detail = $('detail');
    var installBtn = $('install'), cancelBtn = $('cancel'), removeBtn = $('remove');
    state.className = '';
    bar.hidden = true;
    installBtn.hidden = true;
    cancelBtn.hidden = true;
    removeBtn.hidden = true;
    $('mode-local').disabled = false;
    switch (install.state) {
      case 'installed': {
        state.textContent = 'Installed';
        state.className = 'ok';
        var text = 'Version ' + status.version;
        if (status.installed_bytes) text += ' · ' + mb(status.installed_bytes) + ' on disk';
        if (status.running === 'ready') text += ' · running';
        else if (status.running === 'starting') text += ' · starting';
        detail.textContent = text;
        removeBtn.hidden = false;
        break;
      }
      case 'downloading': {
        state.textContent = 'Downloading…';
        bar.hidden = false;
        var total = Number(install.total) || 0, done = Number(install.done) || 0;
        if (total > 0) {
          var pct = Math.floor(100 * done / total);
          bar.value = pct;
          detail.textContent = mb(done) + ' of ' + mb(total) + ' (' + pct + '%)';
        } else {
          bar.value = 0;
          detail.textContent = 'Starting the download…';
        }
        cancelBtn.hidden = false;
        break;
      }
      case 'verifying':
        state.textContent = 'Checking the download…';
        bar.hidden = false;
        bar.value = 100;
        detail.textContent = '';
        break;
      case 'error':
        state.textContent = 'Not installed';
        state.className = 'bad';
        detail.textContent = install.message || 'The download failed.';
        installBtn.textContent = 'Try Again';
        installBtn.hidden = false;
        break;
      case 'unsupported':
        state.textContent = 'Not available';
        state.className = 'bad';
        detail.textContent = install.message || '';
        $('mode-local').disabled = true;
        break;
      default:
        state.textContent = 'Not installed';
        detail.textContent = 'About 440 MB download, about 450 MB on disk.';
        installBtn.textContent = 'Download Pack';
        installBtn.hidden = false;
    }
    $('mode-local').checked = status.mode === 'local';
    $('mode-server').checked = status.mode === 'server';
  }

  var timer = null;
  function poll() {
    timer = null;
    ipc.invoke('engine_status').then(function (s) { render(s); later(); }, later);
  }
  function later() {
    if (timer === null) timer = setTimeout(poll, POLL_MS);
  }

  function act(action) {
    return ipc.invoke('engine_action', { action: action }).then(render, function () {});
  }

  $('install').addEventListener('click', function () { act('install'); });
  $('cancel').addEventListener('click', function () { act('cancel'); });
  $('remove').addEventListener('click', function () {
    if (window.confirm('Remove the Offline Editing Pack? Files on this computer will then open with the Velbora server.')) act('remove');
  });
  $('mode-local').addEventListener('change', function () { if (this.checked) act('use_local'); });
  $('mode-server').addEventListener('change', function () { if (this.checked) act('use_server'); });
  $('close').addEventListener('click', function () { act('close'); });

  Object.defineProperty(window, '__VELBORA_ENGINE_PACK__', {
    value: Object.freeze({ status: render })
  });
  poll();
})();
