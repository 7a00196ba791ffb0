// The wait page of a document window: it shows what the native side tells
// it (the service out of reach, the Offline Editing Pack's progress) and
// moves on to the local document host when told to. It never contacts the
// network itself.
(function () {
  'use strict';
  var MB = 1048576;
  var CONNECTING = 'Connecting to Velbora\u2026';
  var data = window.__VELBORA_DOCWAIT__ || {};
  var name = typeof data.name === 'string' ? data.name : '';
  var isLocal = !!data.local;
  var route = typeof data.route === 'string' ? data.route : 'server';
  var statusBar = document.getElementById('status');
  var heading = document.getElementById('heading');
  var message = document.getElementById('message');

  function say(text) { message.textContent = text; }
  function isLocalUrl(url) { return typeof url === 'string' && /^http:\/\/127\.0\.0\.1:[0-9]{1,5}\/desktop\/doc$/.test(url); }
  function mb(bytes) { return Math.round(bytes / MB); }

  if (name) {
    document.title = name + ' \u2014 Velbora Docs';
    heading.textContent = 'Opening ' + name;
  }

  function install(state) {
    switch (state && state.state) {
      case 'downloading': {
        var done = Number(state.done) || 0, total = Number(state.total) || 0;
        if (total > 0) {
          say('Downloading the Offline Editing Pack: ' + mb(done) + ' of ' + mb(total) + ' MB (' +
              Math.floor(100 * done / total) + '%)');
        } else {
          say('Downloading the Offline Editing Pack\u2026');
        }
        break;
      }
      case 'verifying':
        say('Checking the Offline Editing Pack\u2026');
        break;
      case 'error':
        say((state.message ? String(state.message) : 'The Offline Editing Pack could not be installed.') +
            ' Use File > Offline Editing Pack to try again.');
        break;
      case 'missing':
        say('Choose how to edit this file\u2026');
        break;
    }
  }

  window.__vbEngine = function (msg) {
    if (!msg) return;
    if (msg.route === 'local') {
      if (isLocalUrl(msg.url)) location.replace(msg.url);
      return;
    }
    if (msg.route === 'server') {
      statusBar.hidden = true;
      say(CONNECTING);
      return;
    }
    if (msg.route === 'offline') {
      statusBar.textContent = isLocal
        ? 'Editing needs an internet connection; your file is safe on disk.'
        : 'Editing needs an internet connection; your document is safe in Velbora.';
      statusBar.hidden = false;
      statusBar.dataset.retry = String(msg.retry_s);
      say(isLocal && !msg.pack
        ? 'To edit files on this computer without a connection, install the Offline Editing Pack (File > Offline Editing Pack) next time you are online. Retrying automatically\u2026'
        : 'Velbora is not reachable right now. Retrying automatically\u2026');
      return;
    }
    if (msg.status && msg.status.install) install(msg.status.install);
  };

  if (route === 'local' && isLocalUrl(data.local_url)) {
    location.replace(data.local_url);
  } else if (route === 'wait') {
    say('Preparing offline editing\u2026');
  } else {
    say(CONNECTING);
  }
})();
