'use strict';
// The chrome of a browser window: the tab strip and the toolbar. It keeps
// no state of its own; every change comes back as a new state.
(function () {
  var ipc = window.__VELBORA_IPC__;
  var current = { tabs: [], active: null };
  var editing = false;

  function op(name, args) {
    if (!ipc) return Promise.reject('no ipc');
    return ipc.invoke('browser_chrome', { op: name, args: args || {} });
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function renderTabs() {
    var strip = document.getElementById('strip');
    strip.textContent = '';
    current.tabs.forEach(function (t, i) {
      var tab = el('div', 'tab' + (t.id === current.active ? ' active' : '') + (t.pinned ? ' pinned' : '') +
                   (t.loading ? ' loading' : ''));
      tab.setAttribute('role', 'tab');
      tab.dataset.id = t.id;
      tab.title = t.title || t.url;
      tab.appendChild(el('span', 'title', t.pinned ? '' : (t.title || t.url || 'New Tab')));
      if (!t.pinned) {
        var close = el('button', 'close', '\u00d7');
        close.setAttribute('aria-label', 'Close tab');
        close.addEventListener('click', function (e) { e.stopPropagation(); op('close_tab', { id: t.id }); });
        tab.appendChild(close);
      }
      tab.addEventListener('click', function () { op('activate', { id: t.id }); });
      tab.addEventListener('auxclick', function (e) { if (e.button === 1) op('close_tab', { id: t.id }); });
      tab.addEventListener('dblclick', function () { op('pin', { id: t.id }); });
      strip.appendChild(tab);
    });
    var add = el('button', '', '+');
    add.id = 'new';
    add.setAttribute('aria-label', 'New tab');
    add.addEventListener('click', function () { op('new_tab', {}); });
    strip.appendChild(add);
  }

  function activeTab() {
    for (var i = 0; i < current.tabs.length; i++) if (current.tabs[i].id === current.active) return current.tabs[i];
    return null;
  }

  function render() {
    renderTabs();
    var t = activeTab();
    var address = document.getElementById('address');
    if (!editing) address.value = t && t.url.indexOf('vbapp:') !== 0 ? t.url : '';
    var zoom = document.getElementById('zoom');
    zoom.hidden = !t || t.zoom === 1;
    if (t) zoom.textContent = Math.round(t.zoom * 100) + '%';
  }

  window.__B = {
    state: function (s) {
      if (!s || !s.tabs) return;
      current = s;
      render();
    },
    progress: function (id, value) {
      if (id !== current.active) return;
      var bar = document.getElementById('progress');
      bar.style.width = value >= 1 ? '0' : (value * 100) + '%';
    },
    focusOmnibox: function () {
      var address = document.getElementById('address');
      address.focus();
      address.select();
    }
  };

  document.addEventListener('DOMContentLoaded', function () {
    var address = document.getElementById('address');
    address.addEventListener('focus', function () { editing = true; });
    address.addEventListener('blur', function () { editing = false; });
    document.getElementById('bar').addEventListener('submit', function (e) {
      e.preventDefault();
      editing = false;
      op('navigate', { input: address.value });
    });
    document.getElementById('back').addEventListener('click', function () { op('back', {}); });
    document.getElementById('forward').addEventListener('click', function () { op('forward', {}); });
    document.getElementById('reload').addEventListener('click', function () { op('reload', {}); });
    document.getElementById('zoom').addEventListener('click', function () { op('zoom', { delta: 0 }); });
    document.addEventListener('keydown', function (e) {
      var mod = e.ctrlKey || e.metaKey;
      if (!mod) return;
      var k = e.key.toLowerCase();
      if (k === 't') op(e.shiftKey ? 'reopen' : 'new_tab', {});
      else if (k === 'w') op('close_tab', {});
      else if (k === 'l') window.__B.focusOmnibox();
      else if (k === '=' || k === '+') op('zoom', { delta: 0.1 });
      else if (k === '-') op('zoom', { delta: -0.1 });
      else if (k === '0') op('zoom', { delta: 0 });
      else if (k >= '1' && k <= '9') op('activate_index', { i: k === '9' ? -1 : Number(k) - 1 });
      else return;
      e.preventDefault();
    });
    op('init', {}).then(window.__B.state, function () {});
  });
})();
