// The isolated world's side of page commands: the only script that can reach
// the native handler. Top frame only.
(function(){
var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vbipc;
if (!h) return;
document.addEventListener('__vbipc_req', function (e) {
  var text = e.detail, body;
  if (Array.isArray(text)) {
    // Anything but a list of pieces is left for the program to refuse.
    body = Array.isArray(text[1]) ? text[1] : null;
    text = text[0];
  }
  if (typeof text !== 'string') return;
  // The shim writes the id first; reading it needs no parse of a large body.
  var m = /^\{"id":(\d+),/.exec(text.slice(0, 32));
  if (!m) return;
  var id = Number(m[1]);
  function answer(s) { document.dispatchEvent(new CustomEvent('__vbipc_res', { detail: s })); }
  // Read here, where the page cannot redefine it: the document that sent the call.
  var parts = [String(location.href), text];
  if (body !== undefined) parts.push(body);
  h.postMessage(parts).then(function (r) {
    answer(typeof r === 'string' ? r : JSON.stringify({ id: id, ok: false, error: 'no answer' }));
  }, function (err) {
    answer(JSON.stringify({ id: id, ok: false, error: String(err && err.message || err) }));
  });
}, true);
})();
