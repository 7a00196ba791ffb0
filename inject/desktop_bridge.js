// Velbora desktop bridge: runs at document start in the top frame of every
// application window. It tells the service's web application that it runs
// in the desktop program, hands links of other sites to the desktop and, in
// the main window, carries notifications, the mail badge, the open-windows
// list and the LumoNumber request. Loaded by Node (no window), it only
// exports its pure helpers for tests.
(function () {
  'use strict';

  var VERSION = '__VERSION__';
  var PLATFORM = '__PLATFORM__';
  var WINDOW = '__WINDOW__';
  var SERVICE_HOST = '__SERVICE_HOST__';
  var FEATURES = ['notify-click', 'mail-badge', 'mailto', 'print', 'quick-expense', 'lumonumber',
    'downloads', 'doc-windows', 'browser'];
  var LIVE_MAX = 200;
  var MAIL_FIRST_MS = 4000;
  var MAIL_EVERY_MS = 60000;
  var MAIL_OFF_STATUSES = [401, 403, 404, 503];
  var MAIL_SKIP_SECTIONS = ['signin', 'signup', 'login', 'register', 'download', 'quick'];

  // ---- pure helpers ---------------------------------------------------------

  function appHosts(host) { return [host, 'www.' + host]; }

  function isOnApp(loc, host) {
    return loc.protocol === 'https:' && appHosts(host).indexOf(loc.hostname) !== -1;
  }

  // The absolute URL of a link the desktop should open, or null when the
  // link stays in the page.
  function outsideLink(href, base, host) {
    var u;
    try { u = new URL(href, base); } catch (e) { return null; }
    if (u.protocol === 'mailto:' || u.protocol === 'tel:') return u.href;
    if ((u.protocol === 'http:' || u.protocol === 'https:') && appHosts(host).indexOf(u.hostname) === -1) return u.href;
    return null;
  }

  function mailPollAllowed(loc, host) {
    if (!isOnApp(loc, host)) return false;
    var path = loc.pathname;
    if (path !== '/next' && path.indexOf('/next/') !== 0) return false;
    var section = path.split('/')[2] || '';
    return MAIL_SKIP_SECTIONS.indexOf(section) === -1;
  }

  function onMailRoute(path) { return path === '/next/mail' || path.indexOf('/next/mail/') === 0; }

  function inboxCount(answer) {
    var boxes = answer && Array.isArray(answer.mailboxes) ? answer.mailboxes : [];
    for (var i = 0; i < boxes.length; i++) {
      var box = boxes[i];
      if (box && box.role === 'inbox') {
        var n = Math.trunc(Number(box.unread_threads));
        return isFinite(n) && n > 0 ? n : 0;
      }
    }
    return 0;
  }

  // The notice for a rise of the unread count, or null.
  function mailNotice(last, count, mailRoute, visibleAndFocused) {
    if (last === -1 || count <= last || mailRoute || visibleAndFocused) return null;
    var fresh = count - last;
    return {
      title: fresh === 1 ? 'New email' : fresh + ' new emails',
      body: 'Open Mail to read ' + (fresh === 1 ? 'it' : 'them') + '.',
      tag: 'mail-poll'
    };
  }

  // Insertion-ordered notifications by id; the oldest goes beyond `max`.
  function makeLive(max) {
    var map = new Map();
    return {
      add: function (id, n) {
        map.set(id, n);
        while (map.size > max) map.delete(map.keys().next().value);
      },
      get: function (id) { return map.get(id); },
      remove: function (id) { return map.delete(id); },
      size: function () { return map.size; }
    };
  }

  function text(v) { return v === null || v === undefined ? '' : String(v); }

  var helpers = {
    outsideLink: outsideLink, mailPollAllowed: mailPollAllowed, onMailRoute: onMailRoute,
    inboxCount: inboxCount, mailNotice: mailNotice, makeLive: makeLive, text: text
  };

  if (typeof window === 'undefined') {
    if (typeof module === 'object' && module) module.exports = helpers;
    return;
  }

  // ---- the page ---------------------------------------------------------------

  if (Object.prototype.hasOwnProperty.call(window, '__VELBORA_DESKTOP__')) return;

  function constant(name, value) {
    Object.defineProperty(window, name, { value: value, writable: false, configurable: false, enumerable: false });
  }

  constant('__VELBORA_DESKTOP__', Object.freeze({
    version: VERSION, platform: PLATFORM, window: WINDOW, features: Object.freeze(FEATURES.slice())
  }));

  var ipc = window.__VELBORA_IPC__;
  function invoke(command, args) {
    try {
      var channel = ipc || window.__VELBORA_IPC__;
      if (!channel) return Promise.reject(new Error('no channel'));
      ipc = channel;
      return Promise.resolve(channel.invoke(command, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }
  function quietly(promise) { promise.catch(function () {}); }

  function onClick(e) {
    if (e.defaultPrevented || (e.button !== 0 && e.button !== 1)) return;
    var start = e.target;
    if (start && start.nodeType !== 1) start = start.parentElement;
    if (!start || !start.closest) return;
    var link = start.closest('a[href], area[href]');
    if (!link || link.hasAttribute('download')) return;
    var url = outsideLink(link.getAttribute('href'), location.href, SERVICE_HOST);
    if (!url) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    quietly(invoke('open_external', { url: url }));
  }
  document.addEventListener('click', onClick, true);
  // The middle button fires no click, only an auxiliary one.
  document.addEventListener('auxclick', onClick, true);

  if (WINDOW === 'quick') {
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && !e.defaultPrevented) quietly(invoke('hide_quick'));
    });
  }

  if (WINDOW !== 'main') return;

  function go(path) {
    if (typeof path !== 'string' || path.indexOf('/next/') !== 0) return;
    var ev = new CustomEvent('velbora:navigate', { detail: path, cancelable: true });
    if (window.dispatchEvent(ev)) location.assign(location.origin + path);
  }

  // ---- notifications ----------------------------------------------------------

  var seq = 0;
  var live = makeLive(LIVE_MAX);

  function fire(n, type, ev) {
    var event = ev || {
      type: type, target: n, currentTarget: n, defaultPrevented: false,
      preventDefault: function () { this.defaultPrevented = true; }
    };
    var ran = false;
    var slot = n['on' + type];
    if (typeof slot === 'function') {
      ran = true;
      try { slot.call(n, event); } catch (e) { /* a page handler's error stays in the page */ }
    }
    var list = (n._vbListeners[type] || []).slice();
    for (var i = 0; i < list.length; i++) {
      ran = true;
      try { list[i].call(n, event); } catch (e) { /* as above */ }
    }
    return ran;
  }

  function BridgeNotification(title, options) {
    if (!new.target) throw new TypeError("Failed to construct 'Notification'");
    var o = options || {};
    var id = ++seq;
    Object.defineProperty(this, '_vbId', { value: id });
    Object.defineProperty(this, '_vbListeners', { value: {} });
    this.title = text(title);
    this.body = text(o.body);
    this.tag = text(o.tag);
    this.data = o.data === undefined ? null : o.data;
    this.icon = o.icon === undefined ? '' : text(o.icon);
    this.requireInteraction = !!o.requireInteraction;
    this.silent = !!o.silent;
    this.onclick = null;
    this.onshow = null;
    this.onclose = null;
    this.onerror = null;
    live.add(id, this);
    var self = this;
    invoke('notify_native', {
      id: id,
      title: this.title.slice(0, 200),
      body: this.body.slice(0, 600),
      tag: this.tag ? this.tag.slice(0, 200) : null
    }).then(function () { fire(self, 'show'); }, function () { fire(self, 'error'); });
  }
  BridgeNotification.prototype.addEventListener = function (type, fn) {
    if (typeof fn !== 'function') return;
    var list = this._vbListeners[type] || (this._vbListeners[type] = []);
    if (list.indexOf(fn) === -1) list.push(fn);
  };
  BridgeNotification.prototype.removeEventListener = function (type, fn) {
    var list = this._vbListeners[type];
    if (!list) return;
    var at = list.indexOf(fn);
    if (at !== -1) list.splice(at, 1);
  };
  BridgeNotification.prototype.dispatchEvent = function (ev) {
    fire(this, ev && ev.type, ev);
    return !(ev && ev.defaultPrevented);
  };
  BridgeNotification.prototype.close = function () {
    if (live.remove(this._vbId)) fire(this, 'close');
  };
  Object.defineProperty(BridgeNotification, 'permission', { get: function () { return 'granted'; } });
  Object.defineProperty(BridgeNotification, 'maxActions', { get: function () { return 0; } });
  BridgeNotification.requestPermission = function (callback) {
    if (typeof callback === 'function') {
      try { callback('granted'); } catch (e) { /* the page's own error */ }
    }
    return Promise.resolve('granted');
  };
  Object.defineProperty(window, 'Notification', {
    value: BridgeNotification, writable: true, configurable: true, enumerable: false
  });

  constant('__VELBORA_NOTIFY__', Object.freeze({
    clicked: function (id, fallback) {
      var n = live.get(id);
      var handled = n ? fire(n, 'click') : false;
      if (!handled && fallback !== null && fallback !== undefined) go(fallback);
    }
  }));

  // ---- mail badge -------------------------------------------------------------

  var mailLast = -1;
  var mailOff = false;

  function pollMail() {
    if (mailOff || !mailPollAllowed(location, SERVICE_HOST)) return;
    fetch('/next/api/v1/mail/mailboxes', {
      credentials: 'include', cache: 'no-store', headers: { accept: 'application/json' }
    }).then(function (res) {
      if (MAIL_OFF_STATUSES.indexOf(res.status) !== -1) {
        mailOff = true;
        quietly(invoke('set_badge_part', { source: 'mail', count: 0 }));
        return;
      }
      if (!res.ok) return;
      return res.json().then(function (answer) {
        var count = inboxCount(answer);
        quietly(invoke('set_badge_part', { source: 'mail', count: count }));
        var seen = document.visibilityState === 'visible' && document.hasFocus();
        var notice = mailNotice(mailLast, count, onMailRoute(location.pathname), seen);
        if (notice) new BridgeNotification(notice.title, { body: notice.body, tag: notice.tag });
        mailLast = count;
      });
    }).catch(function () { /* unchanged until the next poll */ });
  }
  setTimeout(pollMail, MAIL_FIRST_MS);
  setInterval(pollMail, MAIL_EVERY_MS);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') pollMail();
  });

  // ---- open-windows list --------------------------------------------------------

  var LIGHT = { bg: '#ffffff', fg: '#1f2328', muted: '#5d6670', border: '#d5d9de', hover: '#f3f5f7' };
  var DARK = { bg: '#2a2d31', fg: '#e8eaed', muted: '#a2a8b0', border: '#3b3f45', hover: '#33363b' };
  var SVG = 'http://www.w3.org/2000/svg';
  var ICONS = {
    windows: 'M3 4h8v7H3zM13 4h8v7h-8zM3 13h8v7H3zM13 13h8v7h-8z',
    doc: 'M6 2h8l5 5v15H6zM14 2v5h5M9 12h7M9 16h7',
    browser: 'M3 5h18v14H3zM3 9h18M6 7h1M9 7h1',
    private: 'M4 10c2-4 14-4 16 0M6 14a3 3 0 1 0 6 0 3 3 0 1 0-6 0M13 14a3 3 0 1 0 6 0 3 3 0 1 0-6 0'
  };

  var winState = { count: 0, windows: [] };
  var panelOpen = false;
  var host = null;
  var root = null;

  function icon(name) {
    var svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '16');
    svg.setAttribute('height', '16');
    svg.setAttribute('aria-hidden', 'true');
    var p = document.createElementNS(SVG, 'path');
    p.setAttribute('d', ICONS[name] || ICONS.doc);
    p.setAttribute('fill', 'none');
    p.setAttribute('stroke', 'currentColor');
    p.setAttribute('stroke-width', '1.6');
    p.setAttribute('stroke-linejoin', 'round');
    svg.appendChild(p);
    return svg;
  }

  function el(tag, cls, content) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  function styles(c) {
    return ':host{all:initial}' +
      '.pill{box-sizing:border-box;height:32px;border-radius:16px;padding:0 12px;display:flex;align-items:center;gap:6px;' +
      'background:' + c.bg + ';color:' + c.fg + ';border:1px solid ' + c.border + ';font:13px system-ui,sans-serif;cursor:pointer;' +
      'box-shadow:0 2px 8px rgba(0,0,0,.15)}' +
      '.pill:hover{background:' + c.hover + '}.pill svg{color:' + c.muted + '}' +
      '.badge{min-width:18px;height:18px;border-radius:9px;background:#1f7a4d;color:#fff;font-size:11px;' +
      'display:inline-flex;align-items:center;justify-content:center;padding:0 4px;box-sizing:border-box}' +
      '.panel{position:absolute;left:0;bottom:40px;width:300px;max-height:60vh;overflow:auto;box-sizing:border-box;' +
      'background:' + c.bg + ';color:' + c.fg + ';border:1px solid ' + c.border + ';border-radius:10px;padding:6px;' +
      'font:13px system-ui,sans-serif;box-shadow:0 8px 24px rgba(0,0,0,.2)}' +
      '.head{color:' + c.muted + ';font-size:12px;padding:4px 8px 6px}' +
      '.row{display:flex;align-items:center;gap:8px;width:100%;border:0;background:none;color:inherit;font:inherit;' +
      'text-align:left;padding:6px 8px;border-radius:6px;cursor:pointer}' +
      '.row:hover{background:' + c.hover + '}.row svg{color:' + c.muted + ';flex:none}' +
      '.title{flex:1;overflow:hidden;white-space:nowrap;text-overflow:ellipsis}' +
      '.mark{color:' + c.muted + ';font-size:11px;flex:none}';
  }

  function ensureHost() {
    if (host) return true;
    if (!document.body) return false;
    host = document.createElement('div');
    host.id = 'vb-open-windows';
    host.style.cssText = 'position:fixed;bottom:12px;left:calc(var(--rail-w, 0px) + 12px);z-index:2147483000;display:none';
    root = host.attachShadow({ mode: 'closed' });
    document.body.appendChild(host);
    return true;
  }

  var renderPending = false;
  function render() {
    if (!ensureHost()) {
      if (!renderPending) {
        renderPending = true;
        document.addEventListener('DOMContentLoaded', function () { renderPending = false; render(); }, { once: true });
      }
      return;
    }
    var dark = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches;
    var count = winState.count;
    host.style.display = count > 0 ? 'block' : 'none';
    while (root.firstChild) root.removeChild(root.firstChild);
    root.appendChild(el('style', null, styles(dark ? DARK : LIGHT)));

    if (panelOpen && count > 0) {
      var panel = el('div', 'panel');
      panel.setAttribute('role', 'dialog');
      panel.appendChild(el('div', 'head', 'Open windows'));
      winState.windows.forEach(function (w) {
        var row = el('button', 'row');
        row.type = 'button';
        row.appendChild(icon(w.kind === 'browser' || w.kind === 'private' ? w.kind : 'doc'));
        var title = el('span', 'title', text(w.title));
        title.title = text(w.title);
        row.appendChild(title);
        if (w.minimized) row.appendChild(el('span', 'mark', 'Minimised'));
        row.addEventListener('click', function () {
          panelOpen = false;
          render();
          quietly(invoke('windows_focus', { id: text(w.id) }));
        });
        panel.appendChild(row);
      });
      root.appendChild(panel);
    }

    var pill = el('button', 'pill');
    pill.type = 'button';
    pill.setAttribute('aria-label', 'Open windows: ' + count);
    pill.setAttribute('aria-expanded', panelOpen ? 'true' : 'false');
    pill.appendChild(icon('windows'));
    pill.appendChild(el('span', null, 'Windows'));
    pill.appendChild(el('span', 'badge', String(count)));
    pill.addEventListener('click', function () { setOpen(!panelOpen); });
    root.appendChild(pill);
  }

  function setOpen(open) {
    panelOpen = !!open;
    render();
  }

  function setState(state) {
    if (!state || !Array.isArray(state.windows)) return;
    var count = Math.trunc(Number(state.count));
    winState = { count: isFinite(count) && count > 0 ? count : 0, windows: state.windows.slice() };
    if (winState.count === 0) panelOpen = false;
    render();
  }

  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && panelOpen) setOpen(false);
  }, true);
  document.addEventListener('mousedown', function (e) {
    if (panelOpen && host && e.target !== host) setOpen(false);
  }, true);

  constant('__VELBORA_WINDOWS__', Object.freeze({
    set: setState,
    // Without an argument it flips; with one, any truthy value opens and
    // anything else closes, so a caller's stray 1 or "yes" cannot flip it.
    toggle: function(open) { setOpen(arguments.length === 0 ? !panelOpen : !!open); }
  }));

  function whenReady(f) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', f, { once: true });
    else f();
  }
  whenReady(function () {
    invoke('windows_list').then(setState, function () {});
  });

  // ---- LumoNumber and routing ---------------------------------------------------

  function report(display) {
    return invoke('report_lumo_number', { display: display });
  }

  constant('__VELBORA_BRIDGE__', Object.freeze({
    lumoNumber: function () {
      fetch('/next/api/v1/lumonumber/me', {
        credentials: 'include', cache: 'no-store', headers: { accept: 'application/json' }
      }).then(function (res) {
        if (!res.ok) throw new Error('status ' + res.status);
        return res.json();
      }).then(function (answer) {
        var v = answer && answer.display !== undefined && answer.display !== null ? answer.display
          : answer && answer.number !== undefined && answer.number !== null ? answer.number : '';
        return report(text(v));
      }).catch(function () {
        quietly(report(''));
      });
    },
    go: go
  }));
})();
