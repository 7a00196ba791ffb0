// Page commands under a real web view: round trips, the top-frame rule, the
// caller's URL, the permission check and the framework's own answers.
#include <thread>

#include "gui_fixture.h"

namespace {

using namespace vbtest;
using vb::platform::LoadEvent;

constexpr const char* kIndex = "vbapp://localhost/index.html";

class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    harness().calls.clear();
  }
  void TearDown() override {
    for (const auto& w : harness().app->window_labels()) harness().app->destroy(w);
    drain();
  }
  static std::string rejection(const std::string& view, const std::string& call) {
    auto r = run_js(view, "try { await " + call + "; return 'resolved'; } catch (e) { return String(e); }");
    return r ? r->get<std::string>() : "js failed: " + r.error();
  }
};

TEST_F(PageCommands, JsonAndBytesRoundTrip) {
  ASSERT_TRUE(open_window("w1", "v1", kIndex));
  auto r = run_js("v1", "return await window.__VELBORA_IPC__.invoke('echo', {a: 1, b: [true, null, 'é']});");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["json"], json::parse(R"({"a":1,"b":[true,null,"é"]})"));
  EXPECT_EQ((*r)["view"], "v1");
  EXPECT_EQ((*r)["window"], "w1");
  EXPECT_EQ((*r)["url"], kIndex);

  r = run_js("v1", "return await window.__VELBORA_IPC__.invoke('echo', new Uint8Array([0, 1, 2, 255, 128]),"
                   " {headers: {'X-Doc-Handle': 'abc', 'x-doc-version': '7'}});");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["bytes"], json::parse("[0,1,2,255,128]"));
  EXPECT_EQ((*r)["headers"], json::parse(R"({"x-doc-handle":"abc","x-doc-version":"7"})"));

  r = run_js("v1", "var b = new Uint8Array([9, 8, 7, 6]).buffer;"
                   "return await window.__VELBORA_IPC__.invoke('echo', b);");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["bytes"], json::parse("[9,8,7,6]"));

  // Document-sized bodies pass whole.
  r = run_js("v1", "var b = new Uint8Array(24 * 1024 * 1024); for (var i = 0; i < b.length; i += 4096) b[i] = 1;"
                   "return await window.__VELBORA_IPC__.invoke('size', b);");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"size":25165824,"sum":6144})"));

  // A second web view of the same window speaks with its own label.
  vb::platform::ViewOptions extra;
  extra.label = "v1b";
  extra.url = kIndex;
  extra.bounds = vb::platform::Rect{0, 0, 200, 100};
  extra.hooks = recording_hooks();
  ASSERT_TRUE(harness().app->add_view("w1", extra));
  ASSERT_TRUE(pump_until([] {
    auto& l = harness().loads["v1b"];
    return std::find(l.begin(), l.end(), LoadEvent::Finished) != l.end();
  }));
  r = run_js("v1b", "return await window.__VELBORA_IPC__.invoke('echo', {});");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["view"], "v1b");
  EXPECT_EQ((*r)["window"], "w1");
  EXPECT_EQ(harness().app->view_labels("w1"), (std::vector<std::string>{"v1", "v1b"}));
}

TEST_F(PageCommands, FrameworkAnswersRefusedUnknownAndFailedCalls) {
  ASSERT_TRUE(open_window("w2", "v2", kIndex));
  EXPECT_EQ(rejection("v2", "window.__VELBORA_IPC__.invoke('secret', {})"), "Command secret not allowed by ACL");
  EXPECT_EQ(rejection("v2", "window.__VELBORA_IPC__.invoke('nosuch', {})"), "Command nosuch not found");
  EXPECT_EQ(rejection("v2", "window.__VELBORA_IPC__.invoke('fail', {})"), "bad thing");
  // The refused call never reached the dispatcher.
  for (const auto& c : harness().calls) EXPECT_NE(c.command, "secret");
}

TEST_F(PageCommands, OnlyTheTopFrameIsAnswered) {
  // The frame is a data: document, an opaque origin: it tries every road it
  // can see, then tells the top page it is done.
  const std::string frame_script =
      "<script>"
      "try{document.dispatchEvent(new CustomEvent('__vbipc_req',{detail:JSON.stringify({id:1,cmd:'echo',args:{from:'frame-event'},headers:{}})}))}catch(e){}"
      "try{window.webkit.messageHandlers.vbipc.postMessage('vbapp://localhost/framed.html\\n'+JSON.stringify({id:2,cmd:'echo',args:{from:'frame-handler'},headers:{}}))}catch(e){}"
      "try{window.top.__VELBORA_IPC__.invoke('echo',{from:'frame-top'})}catch(e){}"
      "try{window.__VELBORA_IPC__.invoke('echo',{from:'frame-own'})}catch(e){}"
      "try{window.top.document.dispatchEvent(new CustomEvent('__vbipc_req',{detail:'{}'}))}catch(e){}"
      "parent.postMessage('tried','*');"
      "</script>";
  gchar* escaped = g_uri_escape_string(frame_script.c_str(), nullptr, FALSE);
  harness().pages["/framed.html"] = {
      "text/html",
      std::string("<html><body><script>"
                  "window.addEventListener('message', function (e) {"
                  "  if (e.data === 'tried') window.__VELBORA_IPC__.invoke('echo', {from: 'top'});"
                  "});</script>"
                  "<iframe src=\"data:text/html,") + escaped + "\"></iframe></body></html>",
      {}};
  g_free(escaped);
  ASSERT_TRUE(open_window("w3", "v3", "vbapp://localhost/framed.html"));
  auto from = [](const vb::ipc::Invocation& c) {
    auto* j = std::get_if<json>(&c.payload);
    return j && j->is_object() && j->contains("from") ? (*j)["from"].get<std::string>() : std::string("?");
  };
  ASSERT_TRUE(pump_until([&] {
    for (const auto& c : harness().calls)
      if (from(c) == "top") return true;
    return false;
  }));
  drain();
  ASSERT_EQ(harness().calls.size(), 1u);
  EXPECT_EQ(from(harness().calls[0]), "top");
}

TEST_F(PageCommands, CallerUrlIsTheCommittedPageNotAPendingOne) {
  auto& h = harness();
  h.slow_requests.clear();
  ASSERT_TRUE(open_window("w4", "v4", kIndex));
  h.loads["v4"].clear();
  h.app->load_url("v4", "vbslow://host/next.html");
  ASSERT_TRUE(pump_until([&] { return !h.slow_requests.empty(); }));
  // The engine already names the pending address; commands must not.
  EXPECT_STREQ(webkit_web_view_get_uri(h.app->web_view("v4")), "vbslow://host/next.html");
  auto r = run_js("v4", "return await window.__VELBORA_IPC__.invoke('whoami', {});");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, kIndex);
  EXPECT_EQ(h.app->view_url("v4"), kIndex);

  h.slow_requests[0].respond({200, "text/html", "<html><body>next</body></html>", {}});
  ASSERT_TRUE(pump_until([&] {
    auto& l = h.loads["v4"];
    return std::find(l.begin(), l.end(), LoadEvent::Finished) != l.end();
  }));
  r = run_js("v4", "return await window.__VELBORA_IPC__.invoke('whoami', {});");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "vbslow://host/next.html");

  // A same-document change of address belongs to the committed page.
  r = run_js("v4", "history.pushState(null, '', '/moved'); return await window.__VELBORA_IPC__.invoke('whoami', {});");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "vbslow://host/moved");
}

TEST_F(PageCommands, AnswerAfterTheViewClosedIsDropped) {
  auto& h = harness();
  h.held.clear();
  ASSERT_TRUE(open_window("w5", "v5", kIndex));
  ASSERT_TRUE(run_js("v5", "window.__VELBORA_IPC__.invoke('hold', {}); return 1;"));
  ASSERT_TRUE(pump_until([&] { return !h.held.empty(); }));
  h.app->destroy("w5");
  drain();
  EXPECT_FALSE(h.app->has_view("v5"));
  auto reply = h.held[0];
  h.held.clear();
  std::thread([reply] { reply.resolve("late"); }).join();
  drain();
  // Still alive and still answering other views.
  ASSERT_TRUE(open_window("w5b", "v5b", kIndex));
  auto r = run_js("v5b", "return await window.__VELBORA_IPC__.invoke('whoami', {});");
  ASSERT_TRUE(r) << r.error();
}

TEST_F(PageCommands, AnswersFromAnotherThread) {
  auto& h = harness();
  h.held.clear();
  ASSERT_TRUE(open_window("w6", "v6", kIndex));
  ASSERT_TRUE(run_js("v6", "window.done = window.__VELBORA_IPC__.invoke('hold', {}); return 1;"));
  ASSERT_TRUE(pump_until([&] { return !h.held.empty(); }));
  auto reply = h.held[0];
  std::thread([reply] { reply.resolve(json{{"from", "worker"}}); }).join();
  auto r = run_js("v6", "return await window.done;");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"from":"worker"})"));
}

}  // namespace
