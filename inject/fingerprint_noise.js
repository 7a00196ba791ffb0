// Fingerprint noise, run at the start of every document in every frame of a
// browser tab. Canvas exports, image reads and audio buffers get a little
// noise that changes with each page load, and WebGL names a common graphics
// driver, so these surfaces stop telling one machine from another. A page
// sets window.__vbFp to false to read clean values.
(function () {
  var w = window;
  if (w.__vbFpInstalled) return;
  w.__vbFpInstalled = true;
  // Taken now, before any page script can replace them.
  var apply = Reflect.apply;
  var seed = 0;
  try {
    var host = w.location.hostname, s = 0;
    for (var i = 0; i < host.length; i++) s = (s * 31 + host.charCodeAt(i)) | 0;
    seed = s;
  } catch (e) {}
  seed = seed ^ Math.floor(Math.random() * 2147483647);
  function on() { return w.__vbFp !== false; }
  function rnd() {
    seed = (seed * 1103515245 + 12345) & 2147483647;
    return seed / 2147483647;
  }
  // Flips the lowest red bit of about one pixel in fifty of an RGBA array.
  // Each pixel is chosen with the same chance, but only the chosen ones are
  // visited: the gap to the next one is drawn from the generator (a
  // geometric draw), so a large image costs its chosen pixels, not all.
  var log = Math.log, floor = Math.floor, keep = log(1 - 0.02);
  function noise(d) {
    var n = d.length;
    for (var i = 4 * floor(log(rnd()) / keep); i < n; i += 4 + 4 * floor(log(rnd()) / keep)) d[i] ^= 1;
  }
  function getter(proto, name) {
    try { return Object.getOwnPropertyDescriptor(proto, name).get; } catch (e) { return undefined; }
  }
  function setter(proto, name) {
    try { return Object.getOwnPropertyDescriptor(proto, name).set; } catch (e) { return undefined; }
  }
  // Each group on its own: an interface this engine lacks skips only its group.
  function wrap(proto, name, make) {
    try {
      var own = proto[name];
      if (typeof own === 'function') proto[name] = make(own);
    } catch (e) {}
  }
  var C2D = w.CanvasRenderingContext2D && w.CanvasRenderingContext2D.prototype;
  var Canvas = w.HTMLCanvasElement && w.HTMLCanvasElement.prototype;
  var getImageData = C2D && C2D.getImageData, putImageData = C2D && C2D.putImageData;
  var getContext = Canvas && Canvas.getContext;
  var widthOf = getter(Canvas, 'width'), heightOf = getter(Canvas, 'height');
  var setWidth = setter(Canvas, 'width'), setHeight = setter(Canvas, 'height');
  var dataOf = getter(w.ImageData && w.ImageData.prototype, 'data');
  var createElement = w.Document && w.Document.prototype.createElement, doc = w.document;

  wrap(C2D, 'getImageData', function (own) {
    return function () {
      var r = apply(own, this, arguments);
      try { if (on()) noise(apply(dataOf, r, [])); } catch (e) {}
      return r;
    };
  });

  // Asking a canvas that has no context yet for a 2D one would give it one
  // and make a later WebGL request fail, so exports only look at canvases
  // that already have a context. Which ones do is marked on the canvas
  // itself, under a symbol that every frame of the tab knows, so an export
  // through another frame's functions sees the mark too. The mark cannot be
  // removed or changed; a page that sets one itself only turns noise on. A
  // canvas that cannot take a mark (made non-extensible) counts as having a
  // context, for the same reason.
  var mark = Symbol.for('velbora.canvas.context');
  var hasOwn = Object.prototype.hasOwnProperty, defineProperty = Object.defineProperty;
  var isExtensible = Object.isExtensible;
  wrap(Canvas, 'getContext', function (own) {
    return function () {
      var c = apply(own, this, arguments);
      try {
        if (c && !apply(hasOwn, this, [mark])) defineProperty(this, mark, {value: true});
      } catch (e) {
      }
      return c;
    };
  });
  function hasContext(c) { return apply(hasOwn, c, [mark]) || !isExtensible(c); }

  // Paints a noised copy of canvas c into `copy`; false when c is exported
  // as it is. The page's canvas itself never changes.
  function paintNoised(c, copy) {
    var width = apply(widthOf, c, []), height = apply(heightOf, c, []);
    if (!(width > 0 && height > 0 && width * height < 4000000)) return false;
    if (!hasContext(c)) return false;
    var x = apply(getContext, c, ['2d']);
    if (!x) return false;
    var image = apply(getImageData, x, [0, 0, width, height]);
    noise(apply(dataOf, image, []));
    apply(setWidth, copy, [width]);
    apply(setHeight, copy, [height]);
    apply(putImageData, apply(getContext, copy, ['2d']), [image, 0, 0]);
    return true;
  }
  function newCanvas() { return apply(createElement, doc, ['canvas']); }
  // toDataURL encodes at once, so a spare canvas serves the exports; it is
  // emptied afterwards to hold no memory. Making a new canvas for each
  // export cost more than the encoding itself. The spare is taken out while
  // it is in use: converting the caller's arguments may run page code that
  // exports another canvas, which then gets a canvas of its own.
  var spare = null;
  wrap(Canvas, 'toDataURL', function (own) {
    return function () {
      try {
        if (on()) {
          var copy = spare || newCanvas();
          spare = null;
          try {
            if (paintNoised(this, copy)) return apply(own, copy, arguments);
          } finally {
            apply(setWidth, copy, [0]);
            apply(setHeight, copy, [0]);
            spare = copy;
          }
        }
      } catch (e) {}
      return apply(own, this, arguments);
    };
  });
  // toBlob encodes later, from a canvas of its own.
  wrap(Canvas, 'toBlob', function (own) {
    return function () {
      try {
        if (on()) {
          var copy = newCanvas();
          if (paintNoised(this, copy)) return apply(own, copy, arguments);
        }
      } catch (e) {}
      return apply(own, this, arguments);
    };
  });

  wrap(w.AudioBuffer && w.AudioBuffer.prototype, 'getChannelData', function (own) {
    return function () {
      var r = apply(own, this, arguments);
      try {
        if (on() && !r.__vb) {
          r.__vb = 1;
          for (var i = 0; i < r.length; i += 100) r[i] += (rnd() - 0.5) * 0.0000001;
        }
      } catch (e) {}
      return r;
    };
  });

  function glNames(own) {
    return function (p) {
      try {
        if (on()) {
          if (p === 37445) return 'Apple Inc.';
          if (p === 37446) return 'Apple GPU';
        }
      } catch (e) {}
      return apply(own, this, arguments);
    };
  }
  wrap(w.WebGLRenderingContext && w.WebGLRenderingContext.prototype, 'getParameter', glNames);
  wrap(w.WebGL2RenderingContext && w.WebGL2RenderingContext.prototype, 'getParameter', glNames);
})();
