// Request counter, run at the start of every top-level document of a browser
// tab: reports sub-resource loads that failed to the "vbshields" message
// handler. Where the web view has no handler of that name the script stops
// after marking the document, and the page keeps the browser's own
// network functions.
(function () {
  var w = window;
  if (w.__vbCount || w.top !== w) return;
  w.__vbCount = true;
  var handler;
  try { handler = w.webkit.messageHandlers.vbshields; } catch (e) {}
  if (!handler) return;
  var apply = Reflect.apply, post = handler.postMessage, stringify = JSON.stringify;
  var then = Promise.prototype.then, listen = EventTarget.prototype.addEventListener;
  var seen = new Set(), seenHas = Set.prototype.has, seenAdd = Set.prototype.add;
  function absolute(u) {
    try { return new URL(String(u), w.location.href).href; } catch (e) { return ''; }
  }
  function report(u, t) {
    try {
      if (typeof u !== 'string' || !u || apply(seenHas, seen, [u]) || /^(data|blob|about):/i.test(u)) return;
      apply(seenAdd, seen, [u]);
      apply(post, handler, [stringify({u: u.slice(0, 2000), t: t, p: String(w.location.href).slice(0, 2000)})]);
    } catch (e) {}
  }

  var types = {SCRIPT: 'script', IMG: 'image', IFRAME: 'sub_frame', LINK: 'stylesheet'};
  try {
    apply(listen, w, ['error', function (e) {
      try {
        var el = e.target;
        if (!el || el === w || !el.tagName) return;
        report(el.currentSrc || el.src || el.href, types[String(el.tagName).toUpperCase()] || 'other');
      } catch (x) {}
    }, true]);
  } catch (e) {}

  try {
    var fetch = w.fetch, Req = w.Request;
    if (typeof fetch === 'function') w.fetch = function (input) {
      var promise = apply(fetch, this, arguments);
      return apply(then, promise, [undefined, function (error) {
        var u = '';
        try { u = Req && input instanceof Req ? input.url : absolute(input); } catch (e) {}
        report(u, 'xmlhttprequest');
        throw error;
      }]);
    };
  } catch (e) {}

  try {
    var XHR = w.XMLHttpRequest.prototype, open = XHR.open, target = new WeakMap();
    var targetGet = WeakMap.prototype.get, targetSet = WeakMap.prototype.set, targetHas = WeakMap.prototype.has;
    if (typeof open === 'function') XHR.open = function (method, url) {
      try {
        var xhr = this;
        // One listener per request object; a second open only changes its address.
        if (!apply(targetHas, target, [xhr])) {
          apply(listen, xhr, ['error', function () { report(apply(targetGet, target, [xhr]), 'xmlhttprequest'); }]);
        }
        apply(targetSet, target, [xhr, absolute(url)]);
      } catch (e) {}
      return apply(open, this, arguments);
    };
  } catch (e) {}

  try {
    var Nav = w.Navigator.prototype, beacon = Nav.sendBeacon;
    if (typeof beacon === 'function') Nav.sendBeacon = function (url) {
      var sent = apply(beacon, this, arguments);
      try { if (sent === false) report(absolute(url), 'ping'); } catch (e) {}
      return sent;
    };
  } catch (e) {}
})();
