'use strict';
// Shared by the browser's internal pages: the command, the language, small
// element helpers. Data from the browser always goes in as text.
(function () {
  var ipc = window.__VELBORA_IPC__;
  var LANGS = ['en', 'ne', 'hi'];

  function privateLang() {
    var m = /^vblang=(en|ne|hi)$/.exec(String(window.name || ''));
    return m ? m[1] : null;
  }

  var P = {
    lang: 'en',
    settings: null,
    call: function (op, args) {
      if (!ipc) return Promise.reject('no ipc');
      return Promise.resolve(ipc.invoke('browser_page', { op: op, args: args === undefined ? null : args }));
    },
    t: function (key) {
      return VBB.t(P.lang, key);
    },
    el: function (tag, cls, text) {
      var e = document.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined && text !== null) e.textContent = String(text);
      return e;
    },
    fav: function (address) {
      try {
        return new URL(address).origin + '/favicon.ico';
      } catch (e) {
        return '';
      }
    },
    init: function () {
      return P.call('settings').then(function (s) {
        P.settings = s;
        var lang = (s && s.settings && s.settings.language) || 'en';
        if (s && s.private) lang = privateLang() || lang;
        P.lang = LANGS.indexOf(lang) >= 0 ? lang : 'en';
        document.documentElement.lang = P.lang;
        Array.prototype.forEach.call(document.querySelectorAll('[data-t]'), function (e) {
          e.textContent = P.t(e.getAttribute('data-t'));
        });
        Array.prototype.forEach.call(document.querySelectorAll('[data-ph]'), function (e) {
          e.placeholder = P.t(e.getAttribute('data-ph'));
        });
        return s;
      });
    },
    setLang: function (code) {
      // The page comes back in the new language; a choice made on this one
      // meanwhile would be lost with it, so none can be made.
      var controls = document.querySelectorAll('[data-lang], [data-lang-control]');
      var enable = function (on) {
        Array.prototype.forEach.call(controls, function (e) { e.disabled = !on; });
      };
      enable(false);
      return P.call('set_lang', { lang: code }).then(function (r) {
        if (r && r.stored === false) window.name = 'vblang=' + code;
        // Through the browser: a page may not send its tab to an own page itself.
        return P.open(location.href, false);
      }).catch(function (e) {
        enable(true);  // the page stays: its choices count again
        throw e;
      });
    },
    langSwitch: function (box) {
      box.textContent = '';
      box.setAttribute('role', 'group');
      box.setAttribute('aria-label', P.t('language'));
      [['en', 'EN'], ['ne', 'ने'], ['hi', 'हि']].forEach(function (l) {
        var b = P.el('button', 'lang', l[1]);
        b.type = 'button';
        b.setAttribute('data-lang', l[0]);
        b.setAttribute('aria-pressed', l[0] === P.lang ? 'true' : 'false');
        b.addEventListener('click', function () {
          P.setLang(l[0]);
        });
        box.appendChild(b);
      });
    },
    open: function (address, newTab) {
      return P.call('open', { url: address, newtab: !!newTab });
    },
    when: function (ms) {
      // One formatter per page: making one for every row costs more than
      // the rest of drawing a long list.
      if (!P.whenFormat || P.whenFormat.lang !== P.lang) {
        var fields = { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' };
        P.whenFormat = { lang: P.lang, format: new Intl.DateTimeFormat(P.lang === 'en' ? undefined : P.lang + '-NP', fields) };
      }
      return P.whenFormat.format.format(new Date(Number(ms) || 0));
    }
  };

  window.P = P;
  window.__page = {};
})();
