// The page's side of page commands: `window.__VELBORA_IPC__.invoke`. Runs in
// the page's own world, top frame only; talks to the relay through DOM events.
(function(){
if (window.__VELBORA_IPC__) return;
var seq = 0, pending = new Map(), doc = document;
doc.addEventListener('__vbipc_res', function (e) {
  var m; try { m = JSON.parse(e.detail); } catch (_) { return; }
  var p = m && pending.get(m.id); if (!p) return;
  pending.delete(m.id);
  if (m.ok) p.resolve(m.value); else p.reject(m.error);
}, true);
// A raw body goes as base64 pieces of one slice each (see ipc.h). The
// engine's own encoder, where it has one, is taken before the page runs.
var to_base64 = Uint8Array.prototype.toBase64, SLICE = 3 << 16;
function base64_piece(u8) {
  if (to_base64) return to_base64.call(u8);
  var parts = [];
  for (var i = 0; i < u8.length; i += 0x6000) parts.push(btoa(String.fromCharCode.apply(null, u8.subarray(i, i + 0x6000))));
  return parts.join('');
}
function body_pieces(u8) {
  var pieces = [];
  for (var i = 0; i < u8.length; i += SLICE) pieces.push(base64_piece(u8.subarray(i, i + SLICE)));
  return pieces;
}
function invoke(cmd, args, options) {
  return new Promise(function (resolve, reject) {
    var msg = { id: ++seq, cmd: String(cmd), headers: {} };
    var h = options && options.headers;
    if (h) {
      if (typeof Headers !== 'undefined' && h instanceof Headers) h.forEach(function (v, k) { msg.headers[k] = String(v); });
      else Object.keys(h).forEach(function (k) { msg.headers[k] = String(h[k]); });
    }
    // A raw body travels beside the call, never inside the call's JSON.
    var body = null;
    if (args instanceof ArrayBuffer) body = body_pieces(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) body = body_pieces(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else msg.args = args === undefined ? {} : args;
    var text;
    try { text = JSON.stringify(msg); } catch (e) { reject(String(e)); return; }
    pending.set(msg.id, { resolve: resolve, reject: reject });
    doc.dispatchEvent(new CustomEvent('__vbipc_req', { detail: body !== null ? [text, body] : text }));
  });
}
Object.defineProperty(window, '__VELBORA_IPC__', { value: Object.freeze({ invoke: invoke }) });
})();
