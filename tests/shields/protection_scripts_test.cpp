// The protection scripts in real browser tabs under the test desktop, on
// pages of the stand-in's test hosts: where each script runs, what the
// canvas, audio and WebGL noise does to what a page reads, that a page which
// sabotages the noise still gets the browser's own answers, and that the two
// reporting scripts stay silent because no "vbshields" handler exists.
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "browser/browser_state_app.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/chrome_state.h"
#include "main/app_config.h"
#include "main/setup.h"
#include "main/window_events.h"
#include "platform/app.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"
#include "shields/protection_scripts.h"
#include "support/main_loop_wait.h"
#include "support/page_script.h"
#include "support/stand_in.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using vb::platform::App;
namespace br = vb::browser;

App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.protectiontest"});
    a->attach();
    vb::platform::mark_main_thread();
    a->set_asset_resolver(vb::app_config::asset_resolver());
    a->set_command_check([](const vb::ipc::Invocation& inv) {
      return vb::command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(vb::invoke_handler);
    vb::set_async_runner([](std::function<void()> f) { vb::platform::spawn_task(std::move(f)); });
    br::install_browser_commands(*a);
    vb::connect_browser_hooks();
    // The filter lists play no part in what the page scripts do.
    br::browser_app_hooks().start_shields = [](App&) {};
    a->on_window_event([a](const std::string& w, vb::platform::WindowEvent& e) { vb::handle_window_event(*a, w, e); });
    return a;
  }();
  return *a;
}

// Runs `body` as an async function in the page's own world; its value.
json js(const std::string& view, const std::string& body) {
  auto r = vb::test::call_page_function(app().web_view(view), body, 60s);
  return r ? *r : json("script failed: " + r.error());
}

vb::test::StandIn& standin() {
  static vb::test::StandIn s;
  return s;
}

void serve(const std::string& host, const std::string& path, const std::string& body) {
  ASSERT_TRUE(standin().set_route({{"path", path},
                                   {"host", host},
                                   {"status", 200},
                                   {"headers", {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"}}},
                                   {"body", body}}));
}

// What one document sees of the scripts, as a JSON object.
constexpr const char* kProbe = R"JS(
  var native = function (f) {
    try { return typeof f === 'function' && /\[native code\]/.test(Function.prototype.toString.call(f)); }
    catch (e) { return false; }
  };
  var h; try { h = window.webkit.messageHandlers.vbshields; } catch (e) {}
  var probe = {
    fp: window.__vbFpInstalled === true,
    count: window.__vbCount === undefined ? 'absent' : window.__vbCount,
    drm: window.__vbDrm === true,
    handler: typeof h,
    noised: !native(HTMLCanvasElement.prototype.toDataURL),
    network_own: native(window.fetch) && native(XMLHttpRequest.prototype.open) && native(navigator.sendBeacon),
    media_own: !navigator.requestMediaKeySystemAccess || native(navigator.requestMediaKeySystemAccess)
  };
)JS";

const std::string kTop = std::string("https://site-a.test/protect/top.html");

// A window whose tab shows `address` once its page has loaded; the tab's label.
struct TabPage {
  std::string window, tab;
  explicit TabPage(const std::string& address) {
    auto w = br::create_browser_window(app(), false, address);
    if (!w) return;
    window = *w;
    tab = br::browser_state(app())->windows.with([&](auto& ws) {
      auto it = ws.find(window);
      return it != ws.end() && it->second.active ? *it->second.active : std::string();
    });
    vb::test::wait_until([&] { return app().view_url(tab) == address; }, 60s);
    vb::test::wait_until(
        [&] {
          return js(tab, "return location.href === " + json(address).dump() + " && document.readyState === 'complete';") ==
                 json(true);
        },
        60s);
  }
  ~TabPage() {
    if (!window.empty() && app().has_window(window)) app().destroy(window);
    vb::test::wait_until([&] { return window.empty() || !app().has_window(window); }, 30s);
  }
  json run(const std::string& body) const { return js(tab, body); }
};

void serve_frames() {
  serve("site-a.test", "/protect/top.html",
        "<!doctype html><title>top</title><script>window.__frame = null;"
        "addEventListener('message', function (e) { if (e.origin === 'https://site-b.test') window.__frame = e.data; });"
        "</script><iframe src='https://site-b.test/protect/frame.html'></iframe>"
        "<img src='/protect/missing.png'><script>fetch('https://127.0.0.1:1/x').catch(function () {});"
        "navigator.sendBeacon('/protect/beacon', 'x'.repeat(70000));</script>");
  serve("site-b.test", "/protect/frame.html",
        std::string("<!doctype html><script>") + kProbe + "parent.postMessage(probe, '*');</script>");
}

TEST(ProtectionScripts, EveryTabCarriesThemWhateverItsSettings) {
  serve_frames();
  const json top = {{"fp", true},     {"count", true},       {"drm", true},      {"handler", "undefined"},
                    {"noised", true}, {"network_own", true}, {"media_own", true}};
  json frame = top;
  frame["count"] = "absent";
  struct Case {
    const char* shields;
    bool fingerprinting;
  } cases[] = {{"standard", true}, {"aggressive", true}, {"off", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shields);
    br::browser_state(app())->settings.with([&](br::Settings& s) {
      s.shields = c.shields;
      s.fingerprinting = c.fingerprinting;
    });
    TabPage page(kTop);
    ASSERT_FALSE(page.tab.empty());
    EXPECT_EQ(page.run(std::string(kProbe) + "return probe;"), top);
    ASSERT_TRUE(vb::test::wait_until([&] { return page.run("return window.__frame !== null;") == json(true); }, 30s));
    EXPECT_EQ(page.run("return window.__frame;"), frame);
  }
  br::browser_state(app())->settings.with([](br::Settings& s) { s = br::Settings{}; });
}

// Pixels drawn into a canvas in the page, and the helpers the canvas tests
// share: `clean(f)` runs f with the noise off, `pixels(url)` decodes an
// export, `diff(a, b)` counts pixels whose red values differ (and any other
// kind of difference).
constexpr const char* kCanvasKit = R"JS(
  function painted(w, h) {
    var c = document.createElement('canvas'); c.width = w; c.height = h;
    var x = c.getContext('2d'), img = x.createImageData(w, h), d = img.data;
    for (var i = 0; i < d.length; i += 4) { d[i] = (i * 7) & 255; d[i + 1] = (i >> 5) & 255; d[i + 2] = 90; d[i + 3] = 255; }
    x.putImageData(img, 0, 0);
    return c;
  }
  function clean(f) { window.__vbFp = false; try { return f(); } finally { delete window.__vbFp; } }
  function read(c) { return clean(function () { return c.getContext('2d').getImageData(0, 0, c.width, c.height).data; }); }
  async function pixels(src) {
    var im = new Image(); im.src = src; await im.decode();
    var c = document.createElement('canvas'); c.width = im.width; c.height = im.height;
    c.getContext('2d').drawImage(im, 0, 0);
    return read(c);
  }
  function diff(a, b) {
    var red = 0, other = 0;
    if (a.length !== b.length) return {red: -1, other: -1};
    for (var i = 0; i < a.length; i += 4) {
      if (a[i] !== b[i]) { if ((a[i] ^ b[i]) === 1) red++; else other++; }
      if (a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) other++;
    }
    return {red: red, other: other};
  }
)JS";

void serve_blank() { serve("site-a.test", "/protect/blank.html", "<!doctype html><title>blank</title><p>x</p>"); }
const std::string kBlank = "https://site-a.test/protect/blank.html";

// Noise in the red lowest bits only, at a rate near 2%. The generator's
// double-precision product drops low bits, so it soon runs in a cycle of
// values; over 40,000 pixels the chosen share lies between about 1.7% and
// 2.5% depending on the cycle a page load falls into (simulated over 20,000
// seeds). The band is wider, as it only tells noise from none or from far
// too much.
bool about_two_percent(const json& d) {
  return d.is_object() && d["other"] == 0 && d["red"].get<int>() >= 300 && d["red"].get<int>() <= 1600;
}

TEST(ProtectionScripts, CanvasReadsAndExportsCarryFreshNoise) {
  serve_blank();
  TabPage page(kBlank);
  ASSERT_FALSE(page.tab.empty());
  const json r = page.run(std::string(kCanvasKit) + R"JS(
    var c = painted(200, 200), original = read(c);
    var first = await pixels(c.toDataURL()), second = await pixels(c.toDataURL('image/png'));
    var blob = await new Promise(function (done) { c.toBlob(done); });
    var fromBlob = await pixels(URL.createObjectURL(blob));
    var read_noised = c.getContext('2d').getImageData(0, 0, 200, 200).data;
    var off = await pixels(clean(function () { return c.toDataURL(); }));
    var read_off = clean(function () { return c.getContext('2d').getImageData(0, 0, 200, 200).data; });
    return {
      first: diff(original, first), second: diff(original, second), blob: diff(original, fromBlob),
      read: diff(original, read_noised), between: diff(first, second).red,
      off: diff(original, off), read_off: diff(original, read_off),
      untouched: diff(original, read(c))
    };
  )JS");
  ASSERT_TRUE(r.is_object()) << r;
  for (const char* k : {"first", "second", "blob", "read"}) EXPECT_TRUE(about_two_percent(r[k])) << k << ": " << r;
  // Two exports draw fresh noise: they differ from each other about twice as much.
  EXPECT_GE(r["between"].get<int>(), 600) << r;
  const json none = {{"red", 0}, {"other", 0}};
  EXPECT_EQ(r["off"], none);
  EXPECT_EQ(r["read_off"], none);
  EXPECT_EQ(r["untouched"], none) << "the page's own canvas changed";
}

// Every frame of a tab carries its own copy of the functions. A canvas
// whose context was made in one frame is noised when it is exported through
// another frame's functions, both ways, as data address and as blob.
TEST(ProtectionScripts, ExportsThroughAnotherFrameAreNoisedToo) {
  serve_blank();
  serve("site-a.test", "/protect/framed.html",
        "<!doctype html><title>framed</title><iframe id='f' src='/protect/blank.html'></iframe>");
  TabPage page("https://site-a.test/protect/framed.html");
  ASSERT_FALSE(page.tab.empty());
  ASSERT_TRUE(vb::test::wait_until([&] {
    return page.run(
               "var f = document.getElementById('f').contentWindow;"
               "return !!f && f.__vbFpInstalled === true && f.document.readyState === 'complete';") ==
           json(true);
  }));
  const json r = page.run(std::string(kCanvasKit) + R"JS(
    var frame = document.getElementById('f').contentWindow;
    // A canvas of `doc` painted through that document's own functions; its
    // pixels as painted.
    function paintedIn(doc) {
      var c = doc.createElement('canvas'); c.width = 200; c.height = 200;
      var x = c.getContext('2d'), img = x.createImageData(200, 200), d = img.data;
      for (var i = 0; i < d.length; i += 4) { d[i] = (i * 7) & 255; d[i + 1] = (i >> 5) & 255; d[i + 2] = 90; d[i + 3] = 255; }
      x.putImageData(img, 0, 0);
      return {canvas: c, original: new Uint8ClampedArray(d)};
    }
    async function exported(proto, c, how) {
      if (how === 'toDataURL') return pixels(proto.toDataURL.call(c));
      var blob = await new Promise(function (done) { proto.toBlob.call(c, done); });
      return pixels(URL.createObjectURL(blob));
    }
    var out = {};
    var ways = {top_through_frame: [document, frame.HTMLCanvasElement.prototype],
                frame_through_top: [frame.document, HTMLCanvasElement.prototype]};
    for (var way in ways) {
      for (var how of ['toDataURL', 'toBlob']) {
        var p = paintedIn(ways[way][0]);
        out[way + ' ' + how] = diff(p.original, await exported(ways[way][1], p.canvas, how));
      }
    }
    return out;
  )JS");
  ASSERT_TRUE(r.is_object() && r.size() == 4) << r;
  for (const auto& [name, d] : r.items()) EXPECT_TRUE(about_two_percent(d)) << name << ": " << d;
}

// Converting the type argument may run page code that exports another
// canvas in the middle of an export; both still get their image.
TEST(ProtectionScripts, AnExportInsideAnExportGetsItsOwnImage) {
  serve_blank();
  TabPage page(kBlank);
  ASSERT_FALSE(page.tab.empty());
  const json r = page.run(std::string(kCanvasKit) + R"JS(
    var a = painted(200, 200), b = painted(100, 50), inner = null;
    var outer = a.toDataURL({toString: function () { inner = b.toDataURL(); return 'image/png'; }});
    var after = a.toDataURL();
    return {outer: diff(read(a), await pixels(outer)), inner: diff(read(b), await pixels(inner)),
            after: diff(read(a), await pixels(after))};
  )JS");
  ASSERT_TRUE(r.is_object()) << r;
  for (const char* k : {"outer", "after"}) EXPECT_TRUE(about_two_percent(r[k])) << k << ": " << r;
  // 5,000 pixels: a looser band around 2%.
  EXPECT_TRUE(r["inner"]["other"] == 0 && r["inner"]["red"].get<int>() > 0) << r;
}

TEST(ProtectionScripts, LargeCanvasesAndCanvasesWithoutContextExportUnchanged) {
  serve_blank();
  TabPage page(kBlank);
  ASSERT_FALSE(page.tab.empty());
  struct Case {
    int width, height;
    bool noised;
  } cases[] = {{2000, 2000, false}, {4000, 1000, false}, {1999, 2000, true}, {1, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const json r = page.run(std::string(kCanvasKit) + "var w = " + std::to_string(c.width) +
                            ", h = " + std::to_string(c.height) + R"JS(;
      var c = document.createElement('canvas'); c.width = w; c.height = h;
      var x = c.getContext('2d'); x.fillStyle = '#808080'; x.fillRect(0, 0, w, h);
      var clean_url = clean(function () { return c.toDataURL(); });
      // A one-pixel canvas is noised one time in fifty: try a few exports.
      var changed = false;
      for (var i = 0; i < (w * h < 100 ? 400 : 1) && !changed; i++) changed = c.toDataURL() !== clean_url;
      return changed;
    )JS");
    EXPECT_EQ(r, json(c.noised));
  }
  // Exporting a canvas that never had a context must not give it a 2D one.
  EXPECT_EQ(page.run(R"JS(
    var c = document.createElement('canvas'); c.width = 8; c.height = 8;
    var before = c.toDataURL();
    return before.startsWith('data:image/png') && c.getContext('bitmaprenderer') !== null;
  )JS"),
            json(true));
}

TEST(ProtectionScripts, AudioChannelsAreNoisedOnceEveryHundredthSample) {
  serve_blank();
  TabPage page(kBlank);
  ASSERT_FALSE(page.tab.empty());
  const json r = page.run(R"JS(
    var ctx = new OfflineAudioContext(1, 1000, 44100);
    var b = ctx.createBuffer(2, 1000, 44100);
    var d = b.getChannelData(0), snapshot = Array.from(d);
    var touched = 0, stray = 0, largest = 0;
    for (var i = 0; i < d.length; i++) {
      if (i % 100 === 0) { if (d[i] !== 0) touched++; largest = Math.max(largest, Math.abs(d[i])); }
      else if (d[i] !== 0) stray++;
    }
    var again = Array.from(b.getChannelData(0));
    window.__vbFp = false;
    var off = Array.from(b.getChannelData(1)).some(function (v) { return v !== 0; });
    delete window.__vbFp;
    return {mark: d.__vb, touched: touched, stray: stray, small: largest <= 5e-8,
            same_again: again.every(function (v, i) { return v === snapshot[i]; }), off: off};
  )JS");
  EXPECT_EQ(r, json({{"mark", 1}, {"touched", 10}, {"stray", 0}, {"small", true}, {"same_again", true}, {"off", false}}));
}

TEST(ProtectionScripts, WebGlNamesACommonDriver) {
  serve_blank();
  TabPage page(kBlank);
  ASSERT_FALSE(page.tab.empty());
  const json r = page.run(R"JS(
    var out = {};
    ['webgl', 'webgl2'].forEach(function (kind) {
      var gl = document.createElement('canvas').getContext(kind);
      if (!gl) return;
      var own_version = gl.getParameter(gl.VERSION);
      window.__vbFp = false;
      var off = gl.getParameter(37446);
      delete window.__vbFp;
      out[kind] = {vendor: gl.getParameter(37445), renderer: gl.getParameter(37446),
                   version: typeof own_version === 'string' && own_version.indexOf('WebGL') === 0,
                   off: off !== 'Apple GPU'};
    });
    return out;
  )JS");
  ASSERT_TRUE(r.is_object()) << r;
  if (r.empty()) GTEST_SKIP() << "no WebGL under this display";
  const json expected = {{"vendor", "Apple Inc."}, {"renderer", "Apple GPU"}, {"version", true}, {"off", true}};
  for (const auto& [kind, v] : r.items()) EXPECT_EQ(v, expected) << kind;
}

// Whatever a page does to the noise's inputs, it gets a working answer; when
// the noise itself cannot run, the answer is the browser's own.
TEST(ProtectionScripts, SabotageFallsBackToTheBrowsersOwnAnswer) {
  serve_blank();
  struct Case {
    const char* name;
    const char* sabotage;  // run before the export; `c` is the painted canvas
    const char* expect;    // "clean": equal to the export with the noise off; "noised"; or an error name
  } cases[] = {
      {"throwing switch", "Object.defineProperty(window, '__vbFp', {get: function () { throw new Error('no'); }, configurable: true});", "clean"},
      {"helpers replaced",
       "CanvasRenderingContext2D.prototype.putImageData = CanvasRenderingContext2D.prototype.getImageData ="
       " Document.prototype.createElement = function () { throw new Error('no'); };"
       "Object.defineProperty(HTMLCanvasElement.prototype, 'width', {get: function () { return 3; }});",
       "noised"},
      {"context taken away", "HTMLCanvasElement.prototype.getContext = function () { return null; };", "noised"},
      {"foreign this", "c = {width: 200, height: 200};", "TypeError"},
  };
  // Exports are compared in a page of their own, out of the sabotage's reach.
  TabPage decoder(kBlank);
  ASSERT_FALSE(decoder.tab.empty());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TabPage page(kBlank);
    ASSERT_FALSE(page.tab.empty());
    const json r = page.run(std::string(kCanvasKit) + R"JS(
      var c = painted(200, 200);
      var clean_url = clean(function () { return c.toDataURL(); });
      var toDataURL = HTMLCanvasElement.prototype.toDataURL;
      )JS" + k.sabotage + R"JS(
      try { return {got: toDataURL.call(c), clean: clean_url}; } catch (e) { return e.name; }
    )JS");
    if (!r.is_object()) {
      EXPECT_EQ(r, json(k.expect));
      continue;
    }
    const json d = decoder.run(std::string(kCanvasKit) + "var got = " + r["got"].dump() + ", want = " +
                               r["clean"].dump() + R"JS(;
      if (got === want) return 'clean';
      var a = await pixels(got), b = await pixels(want);
      return a.length === b.length ? diff(b, a) : 'wrong size';
    )JS");
    if (std::string(k.expect) == "noised") EXPECT_TRUE(about_two_percent(d)) << d;
    else EXPECT_EQ(d, json(k.expect));
  }
}

// The reporting scripts never speak in a tab, so their messages are checked
// in a view of the test's own that does have a "vbshields" handler.
struct Heard {
  std::multiset<std::string> messages;
};

// Key systems that answer at once: "org.example.ok" is granted, any other
// refused; a session's request sends two messages, or fails for "bad".
constexpr const char* kFakeKeySystems = R"JS(
  Navigator.prototype.requestMediaKeySystemAccess = function (ks) {
    return ks === 'org.example.ok' ? Promise.resolve({keySystem: ks})
                                   : Promise.reject(new DOMException('no', 'NotSupportedError'));
  };
  window.MediaKeySession = class extends EventTarget {
    generateRequest(type) {
      if (type === 'bad') return Promise.reject(new DOMException('no', 'InvalidStateError'));
      var s = this;
      setTimeout(function () { s.dispatchEvent(new Event('message')); s.dispatchEvent(new Event('message')); }, 0);
      return Promise.resolve();
    }
  };
)JS";

void on_vbshields(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  vb::GStr text(jsc_value_to_string(v));
  static_cast<Heard*>(data)->messages.insert(text ? text.get() : "");
}

TEST(ProtectionScripts, WithAHandlerTheReportsCarryWhatFailed) {
  const std::string page = "https://site-a.test/protect/report.html";
  serve("site-a.test", "/protect/report.html", R"HTML(<!doctype html>
    <img src="/protect/missing.png"><img src="/protect/missing.png"><img src="data:image/png;base64,AAAA">
    <script src="https://127.0.0.1:1/s.js"></script>
    <iframe src="/protect/inner.html"></iframe>
    <script>
    window.__done = null;
    (async function () {
      var own = {};
      try { own.fetch = (await fetch('/protect/inner.html')).status; } catch (e) { own.fetch = String(e); }
      try { await fetch('https://127.0.0.1:1/f'); } catch (e) {}
      try { await fetch(new Request('https://127.0.0.1:1/r')); } catch (e) {}
      for (var u of ['https://127.0.0.1:1/x', '/protect/inner.html']) {
        own.xhr = await new Promise(function (done) {
          var x = new XMLHttpRequest(); x.open('GET', u);
          x.onload = function () { done(x.status); }; x.onerror = function () { done('error'); }; x.send();
        });
      }
      own.small_beacon = navigator.sendBeacon('/protect/beacon', 'x');
      own.large_beacon = navigator.sendBeacon('/protect/beacon?big', 'x'.repeat(70000));
      try { await navigator.requestMediaKeySystemAccess('org.example.none', [{}]); } catch (e) { own.denied = e.name; }
      own.access = (await navigator.requestMediaKeySystemAccess('org.example.ok', [{}])).keySystem;
      var session = new MediaKeySession();
      var two = new Promise(function (done) {
        var n = 0;
        session.addEventListener('message', function () { if (++n === 2) done(); });
      });
      await session.generateRequest('cenc');
      await two;
      try { await session.generateRequest('bad'); } catch (e) { own.fail = e.name; }
      window.__done = own;
    })();
    </script>)HTML");
  serve("site-a.test", "/protect/inner.html",
        "<!doctype html><img src='/protect/inner-missing.png'><script>"
        "navigator.requestMediaKeySystemAccess('org.example.frame', [{}]).catch(function () {});</script>");
  ASSERT_TRUE(standin().set_route({{"path", "/protect/beacon"}, {"host", "site-a.test"}, {"status", 204}, {"body", ""}}));

  Heard heard;
  vb::platform::WindowOptions w;
  w.label = "reporting";
  vb::platform::ViewOptions v;
  v.label = "reporting";
  v.url = "about:blank";
  // The engine's own key systems answer differently from build to build (or
  // not at all), so the probe meets a stand-in added before it.
  v.init_scripts = {{kFakeKeySystems, vb::platform::ScriptFrames::All}};
  for (auto& script : vb::shields::protection_scripts()) v.init_scripts.push_back(script);
  ASSERT_TRUE(app().create_window(w, v));
  WebKitWebView* web = app().web_view("reporting");
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(web);
  const gulong id = g_signal_connect(ucm, "script-message-received::vbshields", G_CALLBACK(on_vbshields), &heard);
  ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(ucm, "vbshields"));
  app().load_url("reporting", page);
  // A script sent while the blank page is being replaced may never answer.
  ASSERT_TRUE(vb::test::wait_until([&] { return app().view_url("reporting") == page; }, 30s));
  ASSERT_TRUE(vb::test::wait_until([&] { return js("reporting", "return window.__done != null;") == json(true); }, 60s));
  const json own = js("reporting", "return window.__done;");
  // Nothing of the page's own use changed: successful loads stay successful.
  EXPECT_EQ(own["fetch"], 200) << own;
  EXPECT_EQ(own["xhr"], 200);
  EXPECT_EQ(own["small_beacon"], true);
  EXPECT_EQ(own["large_beacon"], false);

  auto report = [&](const std::string& u, const std::string& t) { return json{{"u", u}, {"t", t}, {"p", page}}.dump(); };
  std::multiset<std::string> expected = {
      report("https://site-a.test/protect/missing.png", "image"),
      report("https://127.0.0.1:1/s.js", "script"),
      report("https://127.0.0.1:1/f", "xmlhttprequest"),
      report("https://127.0.0.1:1/r", "xmlhttprequest"),
      report("https://127.0.0.1:1/x", "xmlhttprequest"),
      report("https://site-a.test/protect/beacon?big", "ping"),
  };
  EXPECT_EQ(own["denied"], "NotSupportedError");
  EXPECT_EQ(own["access"], "org.example.ok");
  EXPECT_EQ(own["fail"], "InvalidStateError");
  for (const json& m : {json{{"drm", "denied"}, {"ks", "org.example.none"}, {"d", "NotSupportedError"}},
                        json{{"drm", "access"}, {"ks", "org.example.ok"}, {"d", ""}},
                        json{{"drm", "challenge"}, {"ks", ""}, {"d", ""}},
                        json{{"drm", "fail"}, {"ks", ""}, {"d", "InvalidStateError"}},
                        json{{"drm", "denied"}, {"ks", "org.example.frame"}, {"d", "NotSupportedError"}}})
    expected.insert(m.dump());
  // The frame's message may come after the page's last step.
  vb::test::wait_until([&] { return heard.messages.size() >= expected.size(); }, 30s);
  std::multiset<std::string> got;
  for (const auto& m : heard.messages) got.insert(vb::parse_json_strict(m).value_or(json(m)).dump());
  EXPECT_EQ(got, expected) << own;
  g_signal_handler_disconnect(ucm, id);
  app().destroy("reporting");
}

}  // namespace
