'use strict';
// The chrome of a browser window: tab strip, toolbar with the address field,
// bookmarks bar, permission and find bars and the pop-ups. It keeps nothing
// of its own beyond the last state: every change comes back through
// __B.state. Texts chosen by web sites only ever reach the page as text.
(function () {
  var ipc = window.__VELBORA_IPC__;
  var VBB = window.VBB;
  if (!ipc || !VBB) return;

  var S = { tabs: [], active: null, settings: { language: 'en' } };
  var lang = 'en';
  var editing = false;
  var pending = null;
  var sugg = [];
  var suggSel = -1;
  var overlay = null;
  var lastH = -1;
  var dragId = null;
  var pressed = null;
  var deleting = false;
  var suggTimer = null;
  var pendingTimer = null;
  var progressTimer = null;
  var popSerial = 0;
  var PENDING_MS = 15000;

  var platform = String(navigator.platform || '').toLowerCase();
  var isWin = platform.indexOf('win') === 0;
  var isLinux = platform.indexOf('linux') >= 0;
  var MOD = isWin || isLinux ? 'Ctrl+' : '\u2318';

  var ICONS = {
    search: '<circle cx="7" cy="7" r="4.5" fill="none" stroke="currentColor"/><path d="M10.5 10.5L14 14"/>',
    go: '<path d="M3 8h10M9 4l4 4-4 4"/>',
    history: '<circle cx="8" cy="8" r="5.5" fill="none" stroke="currentColor"/><path d="M8 5v3.2l2.2 1.4"/>',
    bookmark: '<path d="M8 2l1.8 3.8 4.2.5-3.1 2.9.8 4.1L8 11.3l-3.7 2 .8-4.1L2 6.3l4.2-.5z"/>',
    velbora: '<path d="M8 2.5l4.8 2.75v5.5L8 13.5l-4.8-2.75v-5.5z"/>',
    site: '<circle cx="8" cy="8" r="5.5" fill="none" stroke="currentColor"/><path d="M2.5 8h11M8 2.5c-2 2.8-2 8.2 0 11M8 2.5c2 2.8 2 8.2 0 11"/>',
    folder: '<path d="M2 4.5h4l1.5 1.5H14v6.5H2z"/>',
    lock: '<rect x="3.5" y="7" width="9" height="6.5" rx="1.5"/><path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2"/>',
    warn: '<path d="M8 2l6.5 11.5h-13z"/><path d="M8 6.5v3M8 11.6v.1"/>',
    reload: '<path d="M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5"/>',
    cross: '<path d="M4 4l8 8M12 4l-8 8"/>'
  };

  function $(id) { return document.getElementById(id); }
  function T(key) { return VBB.t(lang, key); }

  function op(name, args) {
    var p;
    try {
      p = Promise.resolve(ipc.invoke('browser_chrome', { op: name, args: args === undefined ? null : args }));
    } catch (e) {
      p = Promise.reject(e);
    }
    return p;
  }
  // Failed commands are not the user's business.
  function fire(name, args) { op(name, args).catch(function () {}); }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function svg(name) {
    var s = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    s.setAttribute('viewBox', '0 0 16 16');
    // Only the fixed drawings above, never text from a page.
    s.innerHTML = ICONS[name] || '';
    return s;
  }

  function setIcon(target, name) {
    target.textContent = '';
    target.appendChild(svg(name));
  }

  function activeTab() {
    for (var i = 0; i < S.tabs.length; i++) if (S.tabs[i].id === S.active) return S.tabs[i];
    return null;
  }

  function webOrigin(u) {
    try {
      var x = new URL(u);
      if (x.protocol === 'http:' || x.protocol === 'https:') return x.origin;
    } catch (e) {}
    return null;
  }

  function favicon(u, fallback) {
    var origin = webOrigin(u);
    var box = el('span', 'ico');
    if (!origin) {
      if (fallback) box.appendChild(svg(fallback));
      return box;
    }
    var img = document.createElement('img');
    img.alt = '';
    img.src = origin + '/favicon.ico';
    img.addEventListener('error', function () {
      img.remove();
      if (fallback) box.appendChild(svg(fallback));
    });
    box.appendChild(img);
    return box;
  }

  function isFileUrl(u) { return /^file:/i.test(u || ''); }

  function docsPill(u) {
    if (!isFileUrl(u)) return false;
    var path = String(u).split(/[?#]/)[0];
    try {
      path = decodeURIComponent(path);
    } catch (e) {}
    return /\.(pdf|doc|docx|xls|xlsx|ppt|pptx|odt|ods|odp)$/i.test(path);
  }

  // ---- height -------------------------------------------------------------

  // One height report at a time: commands may be carried out in any order,
  // and an older height must never land after a newer one.
  var layoutBusy = false;
  function sendHeight() {
    if (overlay || layoutBusy) return;
    var h = Math.ceil($('bar').getBoundingClientRect().height);
    if (h === lastH) return;
    lastH = h;
    layoutBusy = true;
    var done = function () {
      layoutBusy = false;
      sendHeight();
    };
    op('layout', { h: h }).then(done, done);
  }

  function reportHeight() { requestAnimationFrame(sendHeight); }

  // ---- tabs ---------------------------------------------------------------

  function tabLabel(t) {
    var name = VBB.internalName(t.url);
    if (name) return T(name === 'newtab' ? 'newTab' : name);
    if (t.title) return t.title;
    var d = VBB.display(t.url);
    return d.host || t.url || '';
  }

  function closeButton(t) {
    var x = el('button', 'x');
    x.type = 'button';
    x.title = T('closeTab');
    x.appendChild(svg('cross'));
    x.addEventListener('mousedown', function (e) {
      e.stopPropagation();
      if (e.button === 0) pressed = { id: t.id, how: 'close' };
    });
    x.addEventListener('mouseup', function (e) {
      e.stopPropagation();
      var was = pressed;
      pressed = null;
      if (e.button === 0 && was && was.how === 'close' && was.id === t.id) fire('close_tab', { id: t.id });
    });
    return x;
  }

  function renderTabs() {
    var box = $('tabs');
    box.textContent = '';
    S.tabs.forEach(function (t, index) {
      var internal = VBB.internalName(t.url);
      var tab = el('div', 'tab' + (t.id === S.active ? ' active' : '') + (t.pinned ? ' pinned' : ''));
      tab.setAttribute('role', 'tab');
      tab.dataset.id = t.id;
      tab.draggable = true;
      var label = tabLabel(t);
      tab.title = label;
      var ico;
      if (t.loading && !internal) {
        ico = el('span', 'ico');
        ico.appendChild(el('span', 'spin'));
      } else if (internal) {
        ico = el('span', 'ico');
        var img = document.createElement('img');
        img.alt = '';
        img.src = 'mark.svg';
        ico.appendChild(img);
      } else {
        ico = favicon(t.url, null);
      }
      tab.appendChild(ico);
      tab.appendChild(el('span', 'label', label));
      tab.appendChild(closeButton(t));
      tab.addEventListener('mousedown', function (e) {
        if (e.button === 0) fire('activate', { id: t.id });
        else if (e.button === 1) {
          e.preventDefault();
          pressed = { id: t.id, how: 'middle' };
        }
      });
      tab.addEventListener('mouseup', function (e) {
        if (e.button !== 1) return;
        var was = pressed;
        pressed = null;
        if (was && was.how === 'middle' && was.id === t.id) fire('close_tab', { id: t.id });
      });
      tab.addEventListener('contextmenu', function (e) {
        e.preventDefault();
        openTabMenu(t, e.clientX, e.clientY);
      });
      tab.addEventListener('dragstart', function (e) {
        dragId = t.id;
        try { e.dataTransfer.setData('text/plain', t.id); } catch (err) {}
      });
      tab.addEventListener('dragend', function () { dragId = null; });
      tab.addEventListener('dragover', function (e) {
        if (!dragId) return;
        e.preventDefault();
        tab.classList.add('drop');
      });
      tab.addEventListener('dragleave', function () { tab.classList.remove('drop'); });
      tab.addEventListener('drop', function (e) {
        e.preventDefault();
        e.stopPropagation();
        tab.classList.remove('drop');
        if (dragId && dragId !== t.id) fire('move', { id: dragId, to: index });
        dragId = null;
      });
      box.appendChild(tab);
    });
  }

  // ---- toolbar ------------------------------------------------------------

  function currentPending(t) {
    if (!pending) return null;
    if (!t || pending.tab !== t.id || pending.url !== t.url || Date.now() - pending.time >= PENDING_MS) {
      pending = null;
      return null;
    }
    return pending.text;
  }

  function renderToolbar() {
    var t = activeTab();
    var u = t ? t.url : '';
    var d = VBB.display(u);
    var internal = !!d.internal;
    var field = $('url');
    field.placeholder = T('search');
    if (!editing) {
      var p = currentPending(t);
      field.value = p !== null ? p : d.text;
    }

    var lock = $('lock'), lockIcon = $('lockIcon');
    lock.classList.remove('ok', 'warn');
    if (internal) {
      lockIcon.innerHTML = ICONS.search;
      lock.removeAttribute('title');
    } else if (d.secure) {
      lockIcon.innerHTML = ICONS.lock;
      lock.classList.add('ok');
      lock.title = T('secure');
    } else {
      lockIcon.innerHTML = ICONS.warn;
      if (d.http) lock.classList.add('warn');
      lock.title = T('insecure');
    }

    var loading = !!(t && t.loading);
    $('reloadIcon').innerHTML = loading ? ICONS.cross : ICONS.reload;
    $('reload').title = T(loading ? 'stop' : 'reload');

    var star = $('star');
    star.hidden = internal || !u || isFileUrl(u);
    star.classList.toggle('on', !!S.bookmarked);
    star.title = T(S.bookmarked ? 'bookmarked' : 'bookmark');

    var shield = $('shield');
    shield.hidden = internal || isFileUrl(u);
    var off = S.level === 'off';
    var n = t ? (Number(t.ads) || 0) + (Number(t.trackers) || 0) : 0;
    $('count').textContent = off || n === 0 ? '' : (n > 99 ? '99+' : String(n));
    shield.classList.toggle('muted', off);
    shield.title = T('shields');

    var docs = $('editdocs');
    docs.hidden = !docsPill(u);
    docs.textContent = T('openInDocs');

    var dl = $('dl');
    dl.hidden = !S.downloads_active;
    dl.title = T('downloads');

    var badge = $('privbadge');
    badge.hidden = !document.body.classList.contains('private');
    badge.textContent = T('private');
    badge.title = T('privateNote');

    $('back').title = T('back');
    $('fwd').title = T('forward');
    $('newtab').title = T('newTab');
    $('tabsearch').title = T('tabSearch');
    $('menu').title = T('menuSettings');
  }

  // ---- bookmarks bar ------------------------------------------------------

  function navigateOrNewTab(url, e) {
    if (e && (e.ctrlKey || e.metaKey)) fire('new_tab', { url: url });
    else fire('navigate', { input: url });
  }

  function renderBookmarks() {
    var bar = $('bmbar');
    var kids = S.bar && Array.isArray(S.bar.children) ? S.bar.children : [];
    bar.hidden = !(S.settings && S.settings.bookmarks_bar && kids.length);
    bar.textContent = '';
    if (bar.hidden) return;
    kids.forEach(function (b) {
      var btn = el('button', 'bm');
      btn.type = 'button';
      var isFolder = Array.isArray(b.children);
      btn.title = isFolder ? (b.title || '') : (b.title || '') + '\n' + (b.url || '');
      btn.appendChild(isFolder ? svg('folder') : favicon(b.url, 'site'));
      btn.appendChild(el('span', '', b.title || (isFolder ? '' : b.url)));
      btn.addEventListener('click', function (e) {
        if (isFolder) openFolderMenu(b, btn);
        else if (b.url) navigateOrNewTab(b.url, e);
      });
      bar.appendChild(btn);
    });
  }

  // ---- permission bar -----------------------------------------------------

  function renderInfobar() {
    var t = activeTab();
    var bar = $('infobar');
    var p = t && t.prompt;
    bar.hidden = !p;
    if (!p) return;
    var allow = $('infoallow'), block = $('infoblock');
    if (p.kind === 'drm') {
      $('infotext').textContent = T('drmText');
      allow.textContent = T('openSafari');
      block.textContent = T('dismiss');
    } else {
      var kinds = { camera: 1, microphone: 1, display: 1, geolocation: 1, notifications: 1 };
      $('infotext').textContent = (p.site || '') + ' ' + T('wantsTo') + ' ' + (kinds[p.kind] ? T(p.kind) : String(p.kind || ''));
      allow.textContent = T('allow');
      block.textContent = T('block');
    }
    allow.onclick = function () { fire('perm_answer', { site: p.site || '', kind: p.kind || '', allow: true, id: t.id }); };
    block.onclick = function () { fire('perm_answer', { site: p.site || '', kind: p.kind || '', allow: false, id: t.id }); };
  }

  function render() {
    lang = (S.settings && S.settings.language) || 'en';
    document.documentElement.lang = lang;
    renderTabs();
    renderToolbar();
    renderBookmarks();
    renderInfobar();
    if (overlay === 'sugg') renderSuggestions();
    reportHeight();
  }

  // ---- pop-ups ------------------------------------------------------------

  function placeBelow(pop, anchor, alignRight, width) {
    var r = anchor.getBoundingClientRect();
    if (width) pop.style.width = width + 'px';
    pop.style.top = Math.round(r.bottom + 4) + 'px';
    if (alignRight) {
      pop.style.left = '';
      pop.style.right = Math.max(6, Math.round(window.innerWidth - r.right)) + 'px';
    } else {
      pop.style.right = '';
      pop.style.left = Math.round(r.left) + 'px';
    }
  }

  function placeAt(pop, x, y, width) {
    pop.style.width = width + 'px';
    pop.style.right = '';
    pop.style.left = Math.max(6, Math.min(x, window.innerWidth - width - 6)) + 'px';
    pop.style.top = y + 'px';
  }

  // Shows the pop-up once the native side gave the chrome the whole window.
  function openPop(kind, show) {
    var serial = ++popSerial;
    var wasOpen = overlay;
    overlay = kind;
    $('catcher').hidden = false;
    if (kind === 'sugg') $('panel').hidden = true;
    else $('sugg').hidden = true;
    var reveal = function () { if (serial === popSerial && overlay === kind) show(); };
    if (wasOpen) {
      reveal();
      return;
    }
    op('overlay', { open: true }).then(reveal, reveal);
  }

  function closePop() {
    if (!overlay) return;
    overlay = null;
    popSerial++;
    $('catcher').hidden = true;
    $('sugg').hidden = true;
    $('panel').hidden = true;
    $('panel').textContent = '';
    sugg = [];
    suggSel = -1;
    fire('overlay', { open: false });
    lastH = -1;
    reportHeight();
  }

  function row(iconName, title, extra, onPress) {
    var r = el('div', 'row');
    var ico = el('span', 'ico');
    if (iconName) ico.appendChild(svg(iconName));
    r.appendChild(ico);
    r.appendChild(el('span', 't', title));
    if (extra) r.appendChild(el('span', 'hint', extra));
    r.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      onPress(e);
    });
    return r;
  }

  function panelWith(width) {
    var p = $('panel');
    p.textContent = '';
    p.style.width = width + 'px';
    return p;
  }

  // ---- main menu ----------------------------------------------------------

  function openMainMenu() {
    var anchor = $('menu');
    openPop('panel', function () {
      var p = panelWith(260);
      var items = [
        ['newTab', MOD + 'T', function () { fire('new_tab', null); }],
        ['menuNewWindow', MOD + 'N', function () { fire('new_window', { private: false }); }],
        ['menuPrivate', MOD + '\u21e7N', function () { fire('new_window', { private: true }); }],
        null,
        ['menuHistory', MOD + 'Y', function () { fire('open_page', { page: 'history' }); }],
        ['menuBookmarks', '', function () { fire('open_page', { page: 'bookmarks' }); }],
        ['menuDownloads', '', function () { fire('open_page', { page: 'downloads' }); }]
      ];
      if (S.closed) items.push(['menuReopen', MOD + '\u21e7T', function () { fire('reopen', null); }]);
      items.push(null, ['menuFind', MOD + 'F', function () { window.__B.openFind(); }], 'zoom',
                 ['menuPrint', MOD + 'P', function () { fire('print', null); }],
                 ['menuFullscreen', '', function () { fire('fullscreen', null); }],
                 ['menuSource', '', function () { fire('view_source', null); }],
                 ['menuDevtools', '', function () { fire('devtools', null); }], null,
                 ['menuSettings', MOD + ',', function () { fire('open_page', { page: 'settings' }); }]);
      items.forEach(function (it) {
        if (it === null) {
          p.appendChild(el('div', 'sep'));
        } else if (it === 'zoom') {
          var r = el('div', 'row');
          r.appendChild(el('span', 'ico'));
          r.appendChild(el('span', 't', T('menuZoom')));
          var z = el('span', 'zoom');
          [['\u2212', -0.1], ['100%', 0], ['+', 0.1]].forEach(function (b) {
            var btn = el('button', '', b[0]);
            btn.type = 'button';
            btn.addEventListener('click', function () { fire('zoom', { delta: b[1] }); });
            z.appendChild(btn);
          });
          r.appendChild(z);
          p.appendChild(r);
        } else {
          var act = it[2];
          var entry = row(null, T(it[0]), it[1], function () {
            closePop();
            act();
          });
          entry.dataset.key = it[0];
          p.appendChild(entry);
        }
      });
      placeBelow(p, anchor, true, 260);
      p.hidden = false;
    });
  }

  // ---- tab menu -----------------------------------------------------------

  function openTabMenu(t, x, y) {
    openPop('panel', function () {
      var p = panelWith(220);
      var items = [
        [t.pinned ? 'unpin' : 'pin', function () { fire('pin', { id: t.id }); }],
        ['reload', function () { fire('reload', { id: t.id }); }],
        ['menuNewWindow', function () {
          op('new_window', { private: false, url: t.url }).then(function () { fire('close_tab', { id: t.id }); },
                                                                  function () {});
        }],
        ['closeTab', function () { fire('close_tab', { id: t.id }); }]
      ];
      if (S.tabs.length > 1) items.push(['closeOthers', function () { fire('close_others', { id: t.id }); }]);
      items.forEach(function (it) {
        p.appendChild(row(null, T(it[0]), '', function () {
          closePop();
          it[1]();
        }));
      });
      placeAt(p, x, y, 220);
      p.hidden = false;
    });
  }

  // ---- folder menu --------------------------------------------------------

  function fillFolder(folder, anchor) {
    var p = panelWith(260);
    var kids = Array.isArray(folder.children) ? folder.children : [];
    if (!kids.length) p.appendChild(row(null, '\u2014', '', function () {}));
    kids.forEach(function (b) {
      if (Array.isArray(b.children)) {
        p.appendChild(row('folder', (b.title || '') + ' \u203a', '', function () {
          setTimeout(function () { if (overlay === 'panel') fillFolder(b, anchor); }, 50);
        }));
      } else {
        var r = row(null, b.title || b.url || '', '', function (e) {
          closePop();
          if (b.url) navigateOrNewTab(b.url, e);
        });
        var ico = r.querySelector('.ico');
        ico.replaceWith(favicon(b.url, 'site'));
        p.appendChild(r);
      }
    });
    placeBelow(p, anchor, false, 260);
    p.hidden = false;
  }

  function openFolderMenu(folder, anchor) {
    openPop('panel', function () { fillFolder(folder, anchor); });
  }

  // ---- tab search ---------------------------------------------------------

  function openTabSearch() {
    var anchor = $('tabsearch');
    openPop('panel', function () {
      var p = panelWith(360);
      var q = el('input', 'tabsearch-q');
      q.type = 'text';
      q.placeholder = T('tabSearch');
      var list = el('div');
      p.appendChild(q);
      p.appendChild(list);
      var shown = [];
      var fill = function () {
        var needle = q.value.toLowerCase();
        list.textContent = '';
        shown = S.tabs.filter(function (t) {
          return !needle || String(t.title || '').toLowerCase().indexOf(needle) >= 0 ||
                 String(t.url || '').toLowerCase().indexOf(needle) >= 0;
        });
        shown.forEach(function (t) {
          var name = VBB.internalName(t.url);
          var title = name ? T(name === 'newtab' ? 'newTab' : name) : (t.title || VBB.pretty(t.url));
          var host = name ? '' : VBB.display(t.url).host;
          list.appendChild(row(null, title, host, function () {
            closePop();
            fire('activate', { id: t.id });
          }));
        });
      };
      q.addEventListener('input', fill);
      q.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' && shown.length) {
          var first = shown[0];
          closePop();
          fire('activate', { id: first.id });
        } else if (e.key === 'Escape') {
          closePop();
        }
      });
      fill();
      placeBelow(p, anchor, true, 360);
      p.hidden = false;
      setTimeout(function () { q.focus(); }, 30);
    });
  }

  // ---- shields panel ------------------------------------------------------

  function openShields() {
    var site = S.site || '';
    var anchor = $('shield').hidden ? $('lock') : $('shield');
    op('shields_info', { site: site, id: S.active }).then(function (info) {
      info = info || {};
      openPop('panel', function () { fillShields(info, site, anchor); });
    }, function () {});
  }

  function siteSet(change) {
    change.site = S.site || '';
    op('site_set', change).then(closePop, function () {});
  }

  function choice(labelKey, value, options, field) {
    var f = el('label', 'field');
    f.appendChild(el('span', '', T(labelKey)));
    var sel = document.createElement('select');
    options.forEach(function (o) {
      var opt = el('option', '', T(o[1]));
      opt.value = o[0];
      sel.appendChild(opt);
    });
    sel.value = value;
    sel.addEventListener('change', function () {
      var c = {};
      c[field] = sel.value;
      siteSet(c);
    });
    f.appendChild(sel);
    return f;
  }

  function toggle(labelKey, on, field) {
    var f = el('label', 'field');
    f.appendChild(el('span', '', T(labelKey)));
    var box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = !!on;
    box.addEventListener('change', function () {
      var c = {};
      c[field] = !on;
      siteSet(c);
    });
    f.appendChild(box);
    return f;
  }

  function fillShields(info, site, anchor) {
    var p = panelWith(320);
    var level = info.level || 'standard';
    var head = el('div', 'panel-head');
    head.appendChild(el('span', '', site));
    var master = document.createElement('input');
    master.type = 'checkbox';
    master.id = 'shieldsMaster';
    master.checked = level !== 'off';
    master.addEventListener('change', function () { siteSet({ shields: level === 'off' ? '' : 'off' }); });
    head.appendChild(master);
    p.appendChild(head);
    p.appendChild(el('div', 'panel-sub', T(level === 'off' ? 'shieldsDown' : 'shieldsUp')));
    var counters = el('div', 'counters');
    [['ads', 'adsBlocked'], ['trackers', 'trackersBlocked']].forEach(function (c) {
      var d = el('div');
      d.appendChild(el('b', '', Number(info[c[0]]) || 0));
      d.appendChild(el('span', '', T(c[1])));
      counters.appendChild(d);
    });
    p.appendChild(counters);
    p.appendChild(choice('adsTrackers', level, [['standard', 'standard'], ['aggressive', 'aggressive'], ['off', 'off']],
                         'shields'));
    p.appendChild(choice('cookies', info.cookies || 'thirdparty', [['thirdparty', 'cookies3p'], ['all', 'cookiesAll']],
                         'cookies'));
    p.appendChild(toggle('fingerprinting', info.fingerprinting, 'fingerprinting'));
    p.appendChild(toggle('scripts', info.scripts_blocked, 'scripts_blocked'));
    var reportBox = el('div');
    var link = el('button', 'link', T('report'));
    link.type = 'button';
    link.addEventListener('click', function () {
      reportBox.textContent = '';
      var note = document.createElement('textarea');
      note.maxLength = 500;
      note.placeholder = T('reportNote');
      var send = el('button', 'link', T('send'));
      send.type = 'button';
      send.addEventListener('click', function () {
        fire('report', { site: site, note: note.value.slice(0, 500) });
        reportBox.textContent = '';
        reportBox.appendChild(el('div', 'foot', T('sent')));
      });
      reportBox.appendChild(note);
      reportBox.appendChild(send);
      note.focus();
    });
    reportBox.appendChild(link);
    p.appendChild(reportBox);
    p.appendChild(el('div', 'foot', T('statsLocal')));
    placeBelow(p, anchor, true, 320);
    p.hidden = false;
  }

  // ---- address field ------------------------------------------------------

  function engineName() {
    var names = { velbora: 'Velbora', duckduckgo: 'DuckDuckGo', google: 'Google', bing: 'Bing' };
    var s = S.settings && S.settings.search;
    return Object.prototype.hasOwnProperty.call(names, s) ? names[s] : 'Velbora';
  }

  function shortUrl(u) {
    return String(u || '').replace(/^https?:\/\//, '').replace(/^www\./, '').replace(/\/$/, '');
  }

  function renderSuggestions() {
    var box = $('sugg');
    box.textContent = '';
    sugg.forEach(function (s, i) {
      var r = el('div', 'row' + (i === suggSel ? ' sel' : ''));
      r.dataset.kind = s.kind;
      var tryFavicon = s.kind === 'history' || s.kind === 'bookmark' || s.kind === 'site';
      var ico = tryFavicon ? favicon(s.url, s.kind) : el('span', 'ico');
      if (!tryFavicon) ico.appendChild(svg(s.kind in ICONS ? s.kind : 'site'));
      r.appendChild(ico);
      r.appendChild(el('span', 't', s.title));
      if (s.kind !== 'search' && s.kind !== 'go') r.appendChild(el('span', 'u', shortUrl(s.url)));
      r.addEventListener('mousedown', function (e) {
        if (e.button !== 0) return;
        e.preventDefault();
        submit(s.url, e.ctrlKey || e.metaKey);
      });
      box.appendChild(r);
    });
    var omni = $('omni');
    var rect = omni.getBoundingClientRect();
    box.style.left = Math.round(rect.left) + 'px';
    box.style.width = Math.round(rect.width) + 'px';
    box.style.top = Math.round(rect.bottom + 4) + 'px';
  }

  function showSuggestions(q, answer) {
    var field = $('url');
    var first = VBB.looksLikeUrl(q) ? { kind: 'go', title: q, url: q }
                                    : { kind: 'search', title: q + ' \u2014 ' + T('searchWith') + ' ' + engineName(), url: q };
    var items = (answer && Array.isArray(answer.items) ? answer.items : []).map(function (i) {
      return { title: String(i.title == null ? '' : i.title), url: i.url, kind: String(i.kind || '') };
    });
    sugg = VBB.dedupe([first].concat(items));
    suggSel = -1;
    var inline = answer && typeof answer.inline === 'string' ? answer.inline : null;
    if (inline && !deleting && !/[\s\/]/.test(q) && inline.indexOf(q.toLowerCase()) === 0 && inline.length > q.length &&
        field.value === q && field.selectionStart === q.length && field.selectionEnd === q.length) {
      field.value = q + inline.slice(q.length);
      field.setSelectionRange(q.length, field.value.length);
    }
    if (overlay === 'sugg') {
      renderSuggestions();
      return;
    }
    if (overlay) closePop();
    openPop('sugg', function () {
      renderSuggestions();
      $('sugg').hidden = false;
    });
  }

  function askSuggestions() {
    var field = $('url');
    var q = field.value;
    if (!q.trim()) {
      if (overlay === 'sugg') closePop();
      return;
    }
    op('suggest', { q: q }).then(function (answer) {
      if (!editing) return;
      var now = field.value;
      if (now !== q && now.indexOf(q) !== 0) return;
      showSuggestions(q, answer);
    }, function () {});
  }

  function submit(input, newTab) {
    var t = activeTab();
    if (!newTab) {
      pending = { tab: t ? t.id : null, url: t ? t.url : '', text: input, time: Date.now() };
      clearTimeout(pendingTimer);
      pendingTimer = setTimeout(renderToolbar, PENDING_MS + 10);
    }
    if (overlay === 'sugg') closePop();
    editing = false;
    $('url').blur();
    if (newTab) fire('new_tab', { url: input });
    else fire('navigate', { input: input });
    renderToolbar();
  }

  function wireAddressField() {
    var field = $('url');
    field.addEventListener('focus', function () {
      editing = true;
      field.select();
    });
    field.addEventListener('blur', function () {
      if (overlay === 'sugg') return;
      editing = false;
      renderToolbar();
    });
    field.addEventListener('input', function (e) {
      editing = true;
      deleting = !!(e.inputType && e.inputType.indexOf('delete') === 0);
      clearTimeout(suggTimer);
      suggTimer = setTimeout(askSuggestions, 90);
    });
    field.addEventListener('keydown', function (e) {
      var len = field.value.length;
      if ((e.key === 'Tab' || e.key === 'ArrowRight') && field.selectionEnd === len && field.selectionStart < len &&
          !e.shiftKey) {
        e.preventDefault();
        field.setSelectionRange(len, len);
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        if (!sugg.length) return;
        e.preventDefault();
        var n = sugg.length + 1;  // the rows and "none"
        var pos = suggSel + 1;
        pos = (pos + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
        suggSel = pos - 1;
        renderSuggestions();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        var input = suggSel >= 0 && sugg[suggSel] ? sugg[suggSel].url : field.value;
        submit(input, e.ctrlKey || e.metaKey);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        editing = false;
        clearTimeout(suggTimer);
        if (overlay === 'sugg') closePop();
        renderToolbar();
        field.select();
      }
    });
  }

  // ---- find bar -----------------------------------------------------------

  function find(back) {
    var q = $('findq').value;
    if (q) fire('find', { q: q, back: !!back });
  }

  function closeFind() {
    $('findbar').hidden = true;
    fire('find_clear', null);
    reportHeight();
  }

  function wireFindBar() {
    var q = $('findq');
    q.addEventListener('input', function () { find(false); });
    q.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') {
        e.preventDefault();
        find(e.shiftKey);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        closeFind();
      }
    });
    $('findnext').addEventListener('click', function () { find(false); });
    $('findprev').addEventListener('click', function () { find(true); });
    $('findclose').addEventListener('click', closeFind);
  }

  // ---- buttons ------------------------------------------------------------

  function wireButtons() {
    $('newtab').addEventListener('click', function () { fire('new_tab', null); });
    $('back').addEventListener('click', function () { fire('back', null); });
    $('fwd').addEventListener('click', function () { fire('forward', null); });
    $('reload').addEventListener('click', function () {
      var t = activeTab();
      fire(t && t.loading ? 'stop' : 'reload', null);
    });
    $('star').addEventListener('click', function () { window.__B.toggleBookmark(); });
    $('editdocs').addEventListener('click', function () { fire('open_in_docs', {}); });
    $('dl').addEventListener('click', function () { fire('open_page', { page: 'downloads' }); });
    $('menu').addEventListener('click', openMainMenu);
    $('tabsearch').addEventListener('click', openTabSearch);
    $('shield').addEventListener('click', openShields);
    $('lock').addEventListener('click', function () {
      var t = activeTab();
      if (t && !VBB.internalName(t.url)) openShields();
    });
    var fill = $('dragfill');
    fill.addEventListener('mousedown', function (e) {
      if (e.button === 0 && e.detail === 1) fire('drag', null);
    });
    fill.addEventListener('dblclick', function () { fire('fullscreen', null); });
    var strip = $('tabstrip');
    strip.addEventListener('dragover', function (e) { if (dragId) e.preventDefault(); });
    strip.addEventListener('drop', function (e) {
      e.preventDefault();
      if (dragId) fire('move', { id: dragId, to: 999 });
      dragId = null;
    });
    $('catcher').addEventListener('mousedown', function (e) {
      e.preventDefault();
      if (overlay === 'sugg') {
        editing = false;
        $('url').blur();
      }
      closePop();
      renderToolbar();
    });
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && overlay && overlay !== 'sugg') closePop();
    });
    window.addEventListener('resize', function () {
      reportHeight();
      if (overlay === 'sugg') renderSuggestions();
    });
  }

  // ---- page globals -------------------------------------------------------

  window.__B = {
    state: function (s) {
      if (!s || typeof s !== 'object') return;
      S = s;
      if (!Array.isArray(S.tabs)) S.tabs = [];
      if (!S.settings) S.settings = { language: 'en' };
      document.body.classList.toggle('private', !!s.private);
      render();
    },
    focusOmnibox: function () {
      var f = $('url');
      f.focus();
      f.select();
    },
    openFind: function () {
      $('findbar').hidden = false;
      var q = $('findq');
      q.placeholder = T('find');
      $('findclose').title = T('close');
      q.focus();
      q.select();
      reportHeight();
    },
    findNext: function () { find(false); },
    findResult: function (n) {
      n = Number(n) || 0;
      $('findn').textContent = n === 0 ? T('noMatches') : n + ' ' + T('matches');
    },
    toggleBookmark: function () {
      var t = activeTab();
      if (t && /^https?:/i.test(t.url || '')) fire('bookmark_toggle', { url: t.url, title: t.title || '' });
    },
    openTabSearch: openTabSearch,
    progress: function (id, p) {
      if (id !== S.active) return;
      var bar = $('progress');
      clearTimeout(progressTimer);
      if (p < 1) {
        bar.hidden = false;
        bar.style.width = Math.max(8, Math.round(p * 100)) + '%';
      } else {
        bar.style.width = '100%';
        progressTimer = setTimeout(function () {
          bar.hidden = true;
          bar.style.width = '0';
        }, 250);
      }
    }
  };

  // The self-test presses a tab's close button (or the middle button on the
  // tab) and lets go after a re-render, as a slow hand would.
  window.__vbTestClose = function (id, how) {
    var sel = '.tab[data-id="' + String(id).replace(/["\\]/g, '\\$&') + '"]';
    var target = function () {
      var tab = document.querySelector(sel);
      if (!tab) return null;
      return how === 'middle' ? tab : tab.querySelector('.x');
    };
    var first = target();
    if (!first) return false;
    var button = how === 'middle' ? 1 : 0;
    first.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: button }));
    render();
    var second = target();
    if (!second) return false;
    second.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: button }));
    return true;
  };

  if (isWin) document.body.classList.add('win');
  if (isLinux) document.body.classList.add('linux');
  if (/(^|[?&])private=1(&|$)/.test(location.search.slice(1))) document.body.classList.add('private');
  wireAddressField();
  wireFindBar();
  wireButtons();
  render();
  op('init', null).then(function (s) { window.__B.state(s); }, function () {});
})();
