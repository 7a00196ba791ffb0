// The tab bar of a tabbed document window. It shows what the native side
// renders and sends the user's clicks back as commands; it never changes the
// strip on its own, so what it shows is always the native side's list.
(function () {
  'use strict';

  var ipc = window.__VELBORA_IPC__;
  var strip = document.getElementById('strip');

  function call(name, args) {
    if (!ipc) return;
    // A refused or failed command changes nothing: the next render tells.
    ipc.invoke(name, args || {}).then(function () {}, function () {});
  }

  function span(cls, text) {
    var s = document.createElement('span');
    s.className = cls;
    s.textContent = text;
    return s;
  }

  function tab(entry) {
    var id = String(entry.id);
    var title = String(entry.title);
    var el = document.createElement('div');
    el.className = 'tab' + (entry.dirty ? ' dirty' : '');
    el.setAttribute('role', 'tab');
    el.setAttribute('aria-selected', entry.active ? 'true' : 'false');
    el.tabIndex = entry.active ? 0 : -1;
    el.title = title;
    el.dataset.id = id;
    el.appendChild(span('title', title));
    var close = document.createElement('button');
    close.className = 'close';
    close.setAttribute('aria-label', 'Close ' + title);
    close.appendChild(span('x', '\u00d7'));
    close.appendChild(span('dot', '\u25cf'));
    close.addEventListener('click', function (e) {
      e.stopPropagation();
      call('tabs_close', { id: id });
    });
    el.appendChild(close);
    el.addEventListener('click', function () { call('tabs_activate', { id: id }); });
    el.addEventListener('mousedown', function (e) {
      if (e.button !== 1) return;
      e.preventDefault();  // no autoscroll
      call('tabs_close', { id: id });
    });
    return el;
  }

  function render(list) {
    strip.textContent = '';
    if (Array.isArray(list)) {
      for (var i = 0; i < list.length; i++) {
        var entry = list[i];
        if (entry && typeof entry === 'object') strip.appendChild(tab(entry));
      }
    }
    var add = document.createElement('button');
    add.id = 'new';
    add.textContent = '+';
    add.setAttribute('aria-label', 'New document');
    add.title = 'New document';
    add.addEventListener('click', function () { call('tabs_new'); });
    strip.appendChild(add);
  }

  // Every change of the strip is pushed whole, so a push that lands while
  // the first list is on its way is newer than that list: the list is then
  // dropped rather than drawn over it.
  var pushes = 0;
  function pushed(list) {
    pushes++;
    render(list);
  }

  Object.defineProperty(window, '__VB_TABS__', { value: Object.freeze({ render: pushed }) });
  render([]);
  if (ipc) {
    var seen = pushes;
    ipc.invoke('tabs_state', {}).then(function (list) {
      if (pushes === seen) render(list);
    }, function () {});
  }
})();
