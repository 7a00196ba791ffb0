// Own pages under the asset origin, evaluation, guarded page calls,
// initialization scripts and window events.
#include "gui_fixture.h"

namespace {

using namespace vbtest;
using vb::platform::WindowEvent;

class PagesAndScripts : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& w : harness().app->window_labels()) harness().app->destroy(w);
    drain();
  }
};

TEST_F(PagesAndScripts, AssetsCarryTheirTypeAndPolicy) {
  auto& h = harness();
  h.pages["/csp.html"] = {"text/html; charset=utf-8",
                          "<html><head><title>csp</title></head><body>"
                          "<script>window.inlineRan = true;</script>"
                          "<script src=\"/ok.js\"></script></body></html>",
                          {{"Content-Security-Policy", "default-src 'self'; script-src 'self'"},
                           {"X-Content-Type-Options", "nosniff"}}};
  h.pages["/ok.js"] = {"text/javascript", "window.fileRan = true;", {{"X-Content-Type-Options", "nosniff"}}};
  ASSERT_TRUE(open_window("p1", "pv1", "vbapp://localhost/csp.html"));
  auto r = run_js("pv1", "return [!!window.inlineRan, !!window.fileRan];");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse("[false,true]"));  // inline script without a hash is blocked

  r = run_js("pv1",
             "var ok = await fetch('/ok.js'); var missing = await fetch('/missing');"
             "return [ok.status, ok.headers.get('content-type'), missing.status];");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"([200,"text/javascript",404])"));
}

TEST_F(PagesAndScripts, EvaluationGivesJsonOrTheError) {
  ASSERT_TRUE(open_window("p2", "pv2", "vbapp://localhost/index.html"));
  std::optional<vb::Result<json>> got;
  auto eval = [&](const std::string& script) {
    got.reset();
    harness().app->evaluate("pv2", script, [&](vb::Result<json> v) { got = std::move(v); });
    EXPECT_TRUE(pump_until([&] { return got.has_value(); }));
    return *got;
  };
  auto v = eval("({a: [1, 'x'], b: null})");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, json::parse(R"({"a":[1,"x"],"b":null})"));
  v = eval("undefined");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is_null());
  v = eval("throw new Error('boom')");
  EXPECT_FALSE(v);
  harness().app->evaluate("nosuchview", "1", [&](vb::Result<json> r) { got = std::move(r); });
  EXPECT_FALSE(*got);
}

TEST_F(PagesAndScripts, GuardedPageCallIgnoresAPageWithoutTheGlobal) {
  ASSERT_TRUE(open_window("p3", "pv3", "vbapp://localhost/index.html"));
  auto& app = *harness().app;
  app.page_call("pv3", "__TEST_G__", "record", json::array({1, "x"}));
  auto r = run_js("pv3", "return [typeof window.__TEST_G__, document.title];");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"(["undefined","index"])"));

  ASSERT_TRUE(run_js("pv3", "window.__TEST_G__ = {calls: [], record: function (a, b) { this.calls.push([a, b]); }}; return 1;"));
  app.page_call("pv3", "__TEST_G__", "record", json::array({1, "x\"</script>"}));
  r = run_js("pv3", "return window.__TEST_G__.calls;");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"([[1,"x\"</script>"]])"));
}

TEST_F(PagesAndScripts, InitScriptsRunAtDocumentStartInTheirFrames) {
  auto& h = harness();
  h.pages["/withframe.html"] = {"text/html",
                                "<html><body><script>window.sawEarly = window.__early;</script>"
                                "<iframe src=\"/index.html\"></iframe></body></html>",
                                {}};
  vb::platform::WindowOptions w;
  w.label = "p4";
  vb::platform::ViewOptions v;
  v.label = "pv4";
  v.url = "vbapp://localhost/withframe.html";
  v.hooks = recording_hooks();
  v.init_scripts = {{"window.__early = 'top-only';", vb::platform::ScriptFrames::TopOnly},
                    {"window.__all = true;", vb::platform::ScriptFrames::All}};
  ASSERT_TRUE(h.app->create_window(w, v));
  ASSERT_TRUE(pump_until([&] {
    auto& l = h.loads["pv4"];
    return std::find(l.begin(), l.end(), vb::platform::LoadEvent::Finished) != l.end();
  }));
  auto r = run_js("pv4",
                  "var f = document.querySelector('iframe').contentWindow;"
                  "return [window.sawEarly, !!window.__all, !!f.__all, f.__early === undefined];");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"(["top-only",true,true,true])"));
}

TEST_F(PagesAndScripts, CloseRequestsCanBeRefused) {
  auto& h = harness();
  h.keep_open = {"keep"};
  ASSERT_TRUE(open_window("keep", "kv", "vbapp://localhost/index.html"));
  ASSERT_TRUE(open_window("gone", "gv", "vbapp://localhost/index.html"));
  h.window_events.clear();
  h.app->close("keep");
  h.app->close("gone");
  drain();
  EXPECT_TRUE(h.app->has_window("keep"));
  EXPECT_FALSE(h.app->has_window("gone"));
  EXPECT_FALSE(h.app->has_view("gv"));
  using K = WindowEvent::Kind;
  auto seen = [&](const std::string& label, K kind) {
    return std::find(h.window_events.begin(), h.window_events.end(), std::make_pair(label, kind)) != h.window_events.end();
  };
  EXPECT_TRUE(seen("keep", K::CloseRequested));
  EXPECT_FALSE(seen("keep", K::Destroyed));
  EXPECT_TRUE(seen("gone", K::Destroyed));
  h.app->hide("keep");
  EXPECT_EQ(h.app->is_visible("keep"), false);
  h.app->show("keep");
  EXPECT_EQ(h.app->is_visible("keep"), true);
  h.keep_open.clear();
}

}  // namespace
