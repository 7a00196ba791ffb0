// DRM probe, run at the start of every document in every frame of a browser
// tab: reports the use of encrypted-media key systems to the "vbshields"
// message handler. Where the web view has no handler of that name the
// script stops after marking the document, and the page keeps the
// browser's own media functions.
(function () {
  var w = window;
  if (w.__vbDrm) return;
  w.__vbDrm = true;
  var handler;
  try { handler = w.webkit.messageHandlers.vbshields; } catch (e) {}
  if (!handler) return;
  var apply = Reflect.apply, post = handler.postMessage, stringify = JSON.stringify;
  var then = Promise.prototype.then, listen = EventTarget.prototype.addEventListener;
  var heard = new WeakSet(), heardHas = WeakSet.prototype.has, heardAdd = WeakSet.prototype.add;
  function text(v, n) {
    try { return v === undefined || v === null ? '' : String(v).slice(0, n); } catch (e) { return ''; }
  }
  function nameOf(error) {
    try { return error && error.name; } catch (e) { return ''; }
  }
  function report(event, keySystem, detail) {
    try { apply(post, handler, [stringify({drm: event, ks: text(keySystem, 64), d: text(detail, 120)})]); } catch (e) {}
  }
  // Calls `once` on the first `type` event of `target` only, however often
  // the page asks for it.
  function onFirst(target, type, once) {
    if (apply(heardHas, heard, [target])) return;
    apply(heardAdd, heard, [target]);
    apply(listen, target, [type, once, {once: true}]);
  }

  try {
    var Nav = w.Navigator.prototype, request = Nav.requestMediaKeySystemAccess;
    if (typeof request === 'function') Nav.requestMediaKeySystemAccess = function (keySystem) {
      return apply(then, apply(request, this, arguments), [
        function (access) { report('access', keySystem, ''); return access; },
        function (error) { report('denied', keySystem, nameOf(error)); throw error; }]);
    };
  } catch (e) {}

  try {
    var Session = w.MediaKeySession.prototype, generate = Session.generateRequest;
    if (typeof generate === 'function') Session.generateRequest = function () {
      try { onFirst(this, 'message', function () { report('challenge', '', ''); }); } catch (e) {}
      return apply(then, apply(generate, this, arguments), [undefined, function (error) {
        report('fail', '', nameOf(error));
        throw error;
      }]);
    };
  } catch (e) {}

  try {
    var Legacy = w.WebKitMediaKeys.prototype, create = Legacy.createSession;
    if (typeof create === 'function') Legacy.createSession = function () {
      var session = apply(create, this, arguments);
      try {
        onFirst(session, 'webkitkeymessage', function () { report('challenge', 'fps-legacy', ''); });
        apply(listen, session, ['webkitkeyerror', function () { report('fail', 'fps-legacy', ''); }]);
      } catch (e) {}
      return session;
    };
  } catch (e) {}
})();
