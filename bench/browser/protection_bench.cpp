// What the protection scripts cost a page: the same pages in web views with
// the scripts and without them, in turns, each load in a fresh view.
//   - canvas: a page exports a 1,000 x 1,000 canvas 50 times (time of the
//     exports, measured in the page);
//   - frames: a page with nested frames loads 300 sub-resources made from
//     real addresses of the shared request sample (their paths and queries,
//     served by the test hosts), images, scripts, styles, frames and fetches
//     by their recorded type (time from navigation start until every frame
//     and fetch has finished);
//   - pages: the main-frame check of a tab's loads (cleaning and the HTTPS
//     upgrade, run as each load commits) against the same loads unchecked,
//     on an https page with nothing to rewrite (time from navigation start
//     until the load event has run). The filter engines' rewrite step is
//     not loaded here: its lists come with the program, not the bench.
// Figures are medians; the ratio is with / without, goal <= 1.05 (the
// canvas exports: <= 1.25, as each one must read the canvas back, noise it
// and encode a copy), with the 1-minute load seen while each row ran. The
// parts of one export with the scripts follow: read-back, noise, copy and
// encode, the same copy encoded without the noise, then a whole export with
// the noise on and off in the same page; last, how much longer the noise
// alone makes the encoding, a floor for the canvas ratio.
//
// Run inside the test desktop:
//   tests/desktop/run-in-desktop build/bench/browser/bench_protection [--runs N] [--requests FILE]
#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/navigation_policy.h"
#include "main/setup.h"
#include "platform/app.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"
#include "shields/protection_scripts.h"
#include "support/main_loop_wait.h"
#include "support/stand_in.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using vb::platform::App;

constexpr int kRequests = 300;
// Ten documents: the top page, three frames of another site in it and two
// frames of the first site in each of those.
constexpr int kMiddleFrames = 3;
constexpr int kInnerFrames = 2;
constexpr int kDocuments = 1 + kMiddleFrames + kMiddleFrames * kInnerFrames;

struct Request {
  std::string path;  // the real address's path and query
  std::string type;
};

std::vector<Request> sample_requests(const std::string& file) {
  std::vector<json> all;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("url") && j.contains("type")) all.push_back(std::move(j));
  }
  std::vector<Request> out;
  if (all.size() < static_cast<std::size_t>(kRequests)) return out;
  const std::size_t step = all.size() / kRequests;  // evenly through the file: its mix of types
  for (int i = 0; i < kRequests; ++i) {
    const json& j = all[i * step];
    std::string url = j["url"].get<std::string>();
    url = url.substr(0, url.find('#'));
    const auto scheme = url.find("://");
    const auto slash = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    out.push_back({slash == std::string::npos ? "/" : url.substr(slash), j["type"].get<std::string>()});
  }
  return out;
}

std::string html_attr(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string script_json(const json& j) {
  std::string s = j.dump();
  for (std::size_t p = 0; (p = s.find("</", p)) != std::string::npos; p += 3) s.replace(p, 2, "<\\/");
  return s;
}

const char* host_of(int i) { return i % 2 ? "site-b.test" : "site-a.test"; }

// Where a sampled request is served: its real path under a folder that
// gives it a body of its kind.
std::string served(const Request& r, int i) {
  std::string kind = r.type;
  if (kind != "image" && kind != "script" && kind != "stylesheet" && kind != "sub_frame") kind = "other";
  return std::string("https://") + host_of(i) + "/r/" + kind + r.path;
}

// One document: its share of the requests and its child frames. It tells its
// parent (or, at the top, the bench) when it and everything below it is done.
std::string document(const std::vector<Request>& reqs, int doc, const std::vector<std::string>& children) {
  std::string head, body;
  json fetches = json::array();
  for (int i = doc; i < static_cast<int>(reqs.size()); i += kDocuments) {
    const std::string url = html_attr(served(reqs[i], i));
    const std::string& t = reqs[i].type;
    if (t == "image") body += "<img src=\"" + url + "\">";
    else if (t == "script") body += "<script async src=\"" + url + "\"></script>";
    else if (t == "stylesheet") head += "<link rel=\"stylesheet\" href=\"" + url + "\">";
    else if (t == "sub_frame") body += "<iframe src=\"" + url + "\"></iframe>";
    else fetches.push_back(served(reqs[i], i));
  }
  for (const auto& c : children) body += "<iframe src=\"" + html_attr(c) + "\"></iframe>";
  return "<!doctype html><meta charset=\"utf-8\"><title>frames</title>" + head +
         "<script>window.__kids = new Promise(function (done) { var n = " + std::to_string(children.size()) +
         "; if (!n) done(); addEventListener('message', function (e) { if (e.data === 'bench-done' && --n === 0) done(); "
         "}); });</script><body>" +
         body +
         "<script>var waits = [window.__kids, new Promise(function (done) { addEventListener('load', done); })];" +
         script_json(fetches) +
         ".forEach(function (u) { waits.push(fetch(u, {cache: 'no-store'}).then(function (r) { return r.arrayBuffer(); "
         "}).catch(function () {})); });"
         "Promise.all(waits).then(function () { if (parent !== window) parent.postMessage('bench-done', '*'); "
         "else window.__elapsed = performance.now(); });</script></body>";
}

constexpr const char* kCanvasPage =
    "<!doctype html><meta charset=\"utf-8\"><title>canvas</title><body><script>"
    "var c = document.createElement('canvas'); c.width = 1000; c.height = 1000;"
    "var x = c.getContext('2d'), img = x.createImageData(1000, 1000), d = img.data;"
    "for (var i = 0; i < d.length; i += 4) { var p = i >> 2, px = p % 1000, py = (p / 1000) | 0;"
    "  d[i] = (px * 3 + py) & 255; d[i + 1] = (px ^ py) & 255; d[i + 2] = (py * 5) & 255; d[i + 3] = 255; }"
    "x.putImageData(img, 0, 0);"
    "var t0 = performance.now(), total = 0;"
    "for (var k = 0; k < 50; k++) total += c.toDataURL().length;"
    "window.__elapsed = total > 0 ? performance.now() - t0 : -1;"
    "</script></body>";

// The parts of one noised export, each timed over 50 exports of the same
// canvas (ms per export): reading the canvas back, the noise (a noised read
// less a clean one), painting the copy and encoding it; the same copy
// encoded without the noise; then the whole export with the noise and
// without. The noised pixels make the encoder's work longer (they break
// its runs), so "encode" over "encode without noise" is the least ratio an
// export with the noise can have on this canvas.
constexpr const char* kCanvasPartsPage =
    "<!doctype html><meta charset=\"utf-8\"><title>parts</title><body><script>"
    "var c = document.createElement('canvas'); c.width = 1000; c.height = 1000;"
    "var x = c.getContext('2d'), img = x.createImageData(1000, 1000), d = img.data;"
    "for (var i = 0; i < d.length; i += 4) { var p = i >> 2, px = p % 1000, py = (p / 1000) | 0;"
    "  d[i] = (px * 3 + py) & 255; d[i + 1] = (px ^ py) & 255; d[i + 2] = (py * 5) & 255; d[i + 3] = 255; }"
    "x.putImageData(img, 0, 0);"
    "function time(f) { var t0 = performance.now(); for (var k = 0; k < 50; k++) f(); return "
    "(performance.now() - t0) / 50; }"
    "function clean(f) { return function () { window.__vbFp = false; try { return f(); } finally { delete "
    "window.__vbFp; } }; }"
    "var copy = document.createElement('canvas'); copy.width = 1000; copy.height = 1000;"
    "var y = copy.getContext('2d'), got, plain_image;"
    "var read = time(clean(function () { plain_image = x.getImageData(0, 0, 1000, 1000); }));"
    "var noised = time(function () { got = x.getImageData(0, 0, 1000, 1000); });"
    "var paint = time(function () { y.putImageData(got, 0, 0); });"
    "var size = 0, encode = time(clean(function () { size += copy.toDataURL().length; }));"
    "y.putImageData(plain_image, 0, 0);"
    "var encode_plain = time(clean(function () { size += copy.toDataURL().length; }));"
    "var whole = time(function () { size += c.toDataURL().length; });"
    "var plain = time(clean(function () { size += c.toDataURL().length; }));"
    "window.__parts = size > 0 && window.__vbFpInstalled === true ?"
    "  {readback: read, noise: Math.max(0, noised - read), copy: paint, encode: encode,"
    "   'encode without noise': encode_plain, 'whole export': whole, 'export, noise off': plain} :"
    "  {failed: true};"
    "window.__elapsed = 0;"
    "</script></body>";

json js(App& app, const std::string& view, const std::string& body) {
  WebKitWebView* web = app.web_view(view);
  if (!web) return nullptr;
  struct Out {
    bool done = false;
    json value;
  };
  auto out = std::make_shared<Out>();
  webkit_web_view_call_async_javascript_function(
      web, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> o(static_cast<std::shared_ptr<Out>*>(data));
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (v) {
          vb::GPtr<JSCValue> owner(v);
          vb::GStr text(jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0));
          (*o)->value = vb::parse_json_strict(text ? text.get() : "null").value_or(json());
        }
        (*o)->done = true;
      },
      new std::shared_ptr<Out>(out));
  vb::test::wait_until([&] { return out->done; }, 120s);
  return out->value;
}

constexpr const char* kPlainPage =
    "<!doctype html><meta charset=\"utf-8\"><title>plain</title><body><h1>An article</h1>"
    "<p>Some text of an ordinary page, with nothing in its address to clean.</p>"
    "<script>addEventListener('load', function () { setTimeout(function () {"
    " window.__elapsed = performance.now(); }, 0); });</script></body>";

// What the measured side of a row adds to a view.
enum class Measured { Scripts, Check };
int checked_loads = 0;  // main-frame commits the check saw

// Milliseconds the page reports in __elapsed, or -1. `with`: the view gets
// what the row measures; `page` gets the page's __parts when asked for.
double measure(App& app, const std::string& address, Measured what, bool with, json* page = nullptr) {
  const bool with_scripts = with && what == Measured::Scripts;
  static int n = 0;
  const std::string label = "bench-" + std::to_string(++n);
  vb::platform::WindowOptions w;
  w.label = label;
  w.size = {1024, 768};
  w.restore_state = false;
  vb::platform::ViewOptions v;
  v.label = label;
  v.url = address;
  v.ephemeral = true;
  if (with_scripts) v.init_scripts = vb::shields::protection_scripts();
  if (with && what == Measured::Check) {
    App* handle = &app;
    v.hooks.load = [handle](const std::string& view, vb::platform::LoadEvent event, const std::string& url) {
      if (event == vb::platform::LoadEvent::Committed) ++checked_loads;
      vb::browser::check_page_load(*handle, view, event, url);
    };
  }
  if (!app.create_window(w, v)) return -1;
  double ms = -1;
  if (vb::test::wait_until([&] { return app.view_url(label) == address; }, 60s)) {
    vb::test::wait_until(
        [&] {
          const json r = js(app, label, "return typeof window.__elapsed === 'number' ? window.__elapsed : null;");
          if (r.is_number()) ms = r.get<double>();
          return r.is_number();
        },
        180s);
    if (page) *page = js(app, label, "return window.__parts || null;");
  }
  app.destroy(label);
  vb::test::wait_until([&] { return !app.has_window(label); }, 10s);
  return ms;
}

// The machine's 1-minute load average, printed beside the figures: they
// mean little when other work shares the processors.
double load_now() {
  double l[1] = {-1};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

struct LoadRange {
  double low = 1e9, high = -1;
  void sample() {
    const double l = load_now();
    low = std::min(low, l);
    high = std::max(high, l);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool serve(vb::test::StandIn& s, const std::string& path, const char* host, const std::string& type,
           const std::string& body, bool prefix = false) {
  json route = {{"path", path},
                {"prefix", prefix},
                {"status", 200},
                {"headers", {{"content-type", type}, {"cache-control", "no-store"}}},
                {"body", body}};
  if (host) route["host"] = host;
  return s.set_route(route).ok();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string file = VB_FILTER_DATA_DIR "/requests.jsonl";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) runs = std::atoi(argv[++i]);
    else if (a == "--requests" && i + 1 < argc) file = argv[++i];
    else return std::fputs("usage: bench_protection [--runs N] [--requests FILE]\n", stderr), 2;
  }
  const auto reqs = sample_requests(file);
  if (reqs.empty()) return std::fprintf(stderr, "cannot read %d requests from %s\n", kRequests, file.c_str()), 1;

  vb::test::StandIn standin;
  const std::string canvas = "https://site-a.test/bench/canvas";
  if (!serve(standin, "/bench/canvas", "site-a.test", "text/html; charset=utf-8", kCanvasPage))
    return std::fputs("no stand-in (run inside tests/desktop/run-in-desktop)\n", stderr), 1;
  const std::string canvas_parts = "https://site-a.test/bench/canvas-parts";
  serve(standin, "/bench/canvas-parts", "site-a.test", "text/html; charset=utf-8", kCanvasPartsPage);
  // The documents of the frame tree: 0 the top, 1-3 the middle frames, then the inner ones.
  auto doc_url = [](int d) {
    return std::string("https://") + (d >= 1 && d <= kMiddleFrames ? "site-b.test" : "site-a.test") +
           "/bench/frames/" + std::to_string(d);
  };
  for (int d = 0; d < kDocuments; ++d) {
    std::vector<std::string> children;
    if (d == 0)
      for (int m = 1; m <= kMiddleFrames; ++m) children.push_back(doc_url(m));
    else if (d <= kMiddleFrames)
      for (int k = 0; k < kInnerFrames; ++k) children.push_back(doc_url(kMiddleFrames + 1 + (d - 1) * kInnerFrames + k));
    const std::string url = doc_url(d);
    const std::string host = url.substr(8, url.find('/', 8) - 8);
    serve(standin, url.substr(8 + host.size()), host.c_str(), "text/html; charset=utf-8", document(reqs, d, children));
  }
  const json gif = {{"path", "/r/image/"},
                    {"prefix", true},
                    {"status", 200},
                    {"headers", {{"content-type", "image/gif"}, {"cache-control", "no-store"}}},
                    {"body_b64", "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"}};
  (void)standin.set_route(gif);
  serve(standin, "/r/script/", nullptr, "text/javascript", "void 0;", true);
  serve(standin, "/r/stylesheet/", nullptr, "text/css", "p{margin:0}", true);
  serve(standin, "/r/sub_frame/", nullptr, "text/html; charset=utf-8", "<!doctype html><p>frame</p>", true);
  serve(standin, "/r/other/", nullptr, "text/plain", "ok", true);
  const std::string frames = doc_url(0);
  serve(standin, "/bench/plain", "site-a.test", "text/html; charset=utf-8", kPlainPage);
  const std::string plain = "https://site-a.test/bench/plain?id=42&page=3&sort=new";

  App app({.app_id = "com.velbora.desktop.protectionbench"});
  app.attach();
  vb::platform::mark_main_thread();
  vb::connect_browser_hooks();

  struct Row {
    const char* name;
    std::string address;
    Measured what;
    std::vector<double> with, without;
    double goal = 1.05;
    LoadRange load{};
  } rows[] = {{"canvas: 50 exports of 1000x1000", canvas, Measured::Scripts, {}, {}, 1.25},
              {"frames: 300 sub-resources", frames, Measured::Scripts, {}, {}},
              {"pages: main-frame check, https load", plain, Measured::Check, {}, {}}};
  for (auto& r : rows) {
    // One unmeasured pair first warms the web process and the stand-in.
    for (int i = -1; i < runs; ++i) {
      r.load.sample();
      const bool first_with = i % 2 == 0;  // alternate which goes first
      double a = measure(app, r.address, r.what, first_with),
             b = measure(app, r.address, r.what, !first_with);
      if (a < 0 || b < 0) return std::fprintf(stderr, "%s: the page did not finish\n", r.name), 1;
      if (i < 0) continue;
      (first_with ? r.with : r.without).push_back(a);
      (first_with ? r.without : r.with).push_back(b);
    }
    r.load.sample();
  }
  if (checked_loads < runs) return std::fputs("pages: the main-frame check never ran\n", stderr), 1;
  std::printf("protection scripts and the main-frame check, median of %d runs (ms)\n", runs);
  std::printf("  %-34s %10s %10s %8s\n", "", "with", "without", "ratio");
  for (const auto& r : rows) {
    const double m = median(r.with), t = median(r.without), ratio = t > 0 ? m / t : 0;
    std::printf("  %-34s %10.1f %10.1f %7.3fx (goal <= %.2fx) %-4s  load %.1f-%.1f\n", r.name, m, t, ratio,
                r.goal, ratio <= r.goal ? "ok" : "over", r.load.low, r.load.high);
  }

  std::vector<json> parts;
  LoadRange parts_load;
  for (int i = 0; i < runs; ++i) {
    parts_load.sample();
    json p;
    if (measure(app, canvas_parts, Measured::Scripts, true, &p) < 0 || !p.is_object() || p.contains("failed"))
      return std::fprintf(stderr, "canvas parts: the page did not finish: %s\n", p.dump().c_str()), 1;
    parts.push_back(p);
  }
  parts_load.sample();
  std::printf("one canvas export with the scripts, 1000x1000, median of %d runs (ms), load %.1f-%.1f\n", runs,
              parts_load.low, parts_load.high);
  auto part_median = [&](const char* part) {
    std::vector<double> v;
    for (const auto& p : parts) v.push_back(p[part].get<double>());
    return median(v);
  };
  for (const char* part :
       {"readback", "noise", "copy", "encode", "encode without noise", "whole export", "export, noise off"})
    std::printf("  %-34s %10.2f\n", part, part_median(part));
  const double plain_encode = part_median("encode without noise");
  std::printf("  %-34s %9.3fx (the least an export with the noise can cost, against the goal of %.2fx)\n",
              "encode / encode without noise", plain_encode > 0 ? part_median("encode") / plain_encode : 0,
              rows[0].goal);
  return 0;
}
