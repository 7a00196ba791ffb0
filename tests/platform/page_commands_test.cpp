// Page commands under a real web view: round trips, the top-frame rule, the
// caller's URL, the permission check and the framework's own answers.
#include <thread>

#include "gui_fixture.h"

namespace {

using namespace vbtest;
using vb::platform::LoadEvent;

// Drives real web views through the page script's invoke function and through hand-made request
// events, then compares what the page receives with what the dispatcher recorded. Every test opens
// its own window on a harness shared by the whole suite, and reads that harness's record of calls,
// held replies, load events and slow requests. A call goes from page to message reader, permission
// check and dispatcher, and its answer comes back to the page's Promise. Tests that hold a reply
// must start the call without awaiting it, since the answer is given later by the test itself.
constexpr const char* kIndex = "vbapp://localhost/index.html";

class PageCommands : public ::testing::Test {
 protected:
  // The harness outlives a single test, so calls left by the previous one would upset the checks
  // for an empty or exact call list.
  void SetUp() override {
    harness().calls.clear();
  }
  void TearDown() override {
    for (const auto& w : harness().app->window_labels()) harness().app->destroy(w);
    drain();
  }
  // `call` is pasted into the script as JavaScript source. A call that succeeds yields "resolved"
  // and a script that cannot run yields "js failed: ", so a failed comparison shows which of the
  // three outcomes took place.
  static std::string rejection(const std::string& view, const std::string& call) {
    auto r = run_js(view, "try { await " + call + "; return 'resolved'; } catch (e) { return String(e); }");
    return r ? r->get<std::string>() : "js failed: " + r.error();
  }
  // What a page that skips the page script gets back for a call written by
  // hand (`text` is a JS expression); its id must start the text.
  static json raw_call(const std::string& view, const std::string& text) {
    // The id is taken by pattern, not by JSON.parse, because the text may be deliberately
    // malformed. The listener is added before the event is dispatched so that no answer can be
    // missed, and it skips answers to other ids. Removing it needs the same capture flag it was
    // added with.
    auto r = run_js(view, "var text = " + text + R"JS(;
      var id = Number(/^\{"id":(\d+),/.exec(text)[1]);
      return await new Promise(function (resolve) {
        document.addEventListener('__vbipc_res', function f(e) {
          var m = JSON.parse(e.detail);
          if (m.id !== id) return;
          document.removeEventListener('__vbipc_res', f, true);
          resolve(m);
        }, true);
        document.dispatchEvent(new CustomEvent('__vbipc_req', {detail: text}));
      });)JS");
    return r ? *r : json("js failed: " + r.error());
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

  // Header names reach the dispatcher in lower case, whatever case the page used, while their
  // values are unchanged.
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
  // The size is 24 * 1024 * 1024 = 25165824 bytes. One byte in every 4096 is set to 1, so the sum
  // is 25165824 / 4096 = 6144, which shows that the content arrived as well as the length.
  EXPECT_EQ(*r, json::parse(R"({"size":25165824,"sum":6144})"));

  // A second web view of the same window speaks with its own label.
  vb::platform::ViewOptions extra;
  extra.label = "v1b";
  extra.url = kIndex;
  extra.bounds = vb::platform::Rect{0, 0, 200, 100};
  extra.hooks = recording_hooks();
  ASSERT_TRUE(harness().app->add_view("w1", extra));
  // Load events are recorded by view label. The script below needs the page's invoke function, so
  // the new view has to finish loading first.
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

TEST_F(PageCommands, AnswersKeepTheMemberOrderOfTheirValue) {
  ASSERT_TRUE(open_window("w7", "v7", kIndex));
  auto r = run_js("v7", "var v = await window.__VELBORA_IPC__.invoke('ordered', {});"
                        "return [Object.keys(v), Object.keys(v.nested)];");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"([["version","app","nested"],["z","a"]])"));
  // Alphabetical order is how a plain nlohmann::json object keeps its members, so this answer too
  // follows its value, where the one above keeps "version" before "app".
  r = run_js("v7", "return Object.keys(await window.__VELBORA_IPC__.invoke('sorted', {}));");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"(["app","version"])"));
}

// Whatever a page sends, a call that carries an id settles: the page's
// Promise is rejected with a text that says what was wrong.
TEST_F(PageCommands, MalformedCallsAreAnsweredByTheirId) {
  ASSERT_TRUE(open_window("w8", "v8", kIndex));
  const std::string surrogate = "invalid message: a text holds a lone surrogate, which is not valid Unicode";
  EXPECT_EQ(rejection("v8", "window.__VELBORA_IPC__.invoke('echo', {title: 'a\\ud800b'})"), surrogate);
  EXPECT_EQ(rejection("v8", "window.__VELBORA_IPC__.invoke('echo', {list: [1, '\\udc00']})"), surrogate);
  EXPECT_EQ(rejection("v8", "window.__VELBORA_IPC__.invoke('echo', {}, {headers: {'x-doc-handle': '\\ud83d'}})"),
            surrogate);
  EXPECT_EQ(rejection("v8", "window.__VELBORA_IPC__.invoke('echo\\ud800', {})"), surrogate);
  // These texts are written by hand because serialising an object can produce neither a truncated
  // text nor a duplicate key.
  EXPECT_EQ(raw_call("v8", R"JS('{"id":900000001,"cmd":"echo","args":{"a":')JS"),
            json::parse(R"J({"id":900000001,"ok":false,"error":"invalid message: not well-formed JSON (it ends early)"})J"));
  EXPECT_EQ(raw_call("v8", R"JS('{"id":900000002,"args":{}}')JS"),
            json::parse(R"({"id":900000002,"ok":false,"error":"invalid message: no command name"})"));
  EXPECT_EQ(raw_call("v8", R"JS('{"id":900000003,"cmd":"echo","args":{"a":1,"a":2}}')JS"),
            json::parse(R"({"id":900000003,"ok":false,"error":"invalid message: duplicate key `a`"})"));
  // None of them reached the dispatcher.
  EXPECT_TRUE(harness().calls.empty());
  // After all the refusals the same view must still get an ordinary call answered.
  auto r = run_js("v8", "return await window.__VELBORA_IPC__.invoke('whoami', {});");
  ASSERT_TRUE(r) << r.error();
}

TEST_F(PageCommands, DeeplyNestedArgumentsAreRefusedNotFollowed) {
  ASSERT_TRUE(open_window("w9", "v9", kIndex));
  // The page builds the 300000 brackets itself with repeat, so the script handed to it stays
  // short. "CMD" is a placeholder for the command name.
  const std::string deep = R"JS('{"id":900000011,"cmd":"CMD","headers":{},"args":{"x":' + '['.repeat(300000) +
                                 ']'.repeat(300000) + '}}')JS";
  // The search is case-sensitive, so it passes over the "cmd" key and replaces the placeholder
  // value.
  auto with = [&](const std::string& command) {
    std::string t = deep;
    t.replace(t.find("CMD"), 3, command);
    return t;
  };
  EXPECT_EQ(raw_call("v9", with("echo")),
            json::parse(R"({"id":900000011,"ok":false,"error":"invalid args `x` for command `echo`: nested deeper than 256 levels"})"));
  // The permission check still comes first; a command nobody handles is
  // refused for its arguments before it could be looked up.
  EXPECT_EQ(raw_call("v9", with("secret"))["error"], "Command secret not allowed by ACL");
  EXPECT_EQ(raw_call("v9", with("nosuch"))["error"],
            "invalid args `x` for command `nosuch`: nested deeper than 256 levels");
  EXPECT_TRUE(harness().calls.empty());

  // At the limit the value arrives whole; one level more is refused.
  const std::string build = "var v = {x: []}, cur = v.x;"
                            "for (var i = 2; i < LEVELS; ++i) { var n = []; cur.push(n); cur = n; }";
  // The object is level 1 and the array in `x` level 2; the loop then adds LEVELS - 2 more. For
  // 256 that is 1 + 1 + 254 levels, exactly the limit.
  auto levels = [&](int n) {
    std::string t = build;
    t.replace(t.find("LEVELS"), 6, std::to_string(n));
    return t;
  };
  auto r = run_js("v9", levels(256) + "var r = await window.__VELBORA_IPC__.invoke('echo', v);"
                                      "return JSON.stringify(r.json) === JSON.stringify(v);");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);
  r = run_js("v9", levels(257) + "try { await window.__VELBORA_IPC__.invoke('echo', v); return 'resolved'; }"
                                 "catch (e) { return String(e); }");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "invalid args `x` for command `echo`: nested deeper than 256 levels");
}

TEST_F(PageCommands, ARawBodyOutlivesItsMessageAndCrossesThreads) {
  auto& h = harness();
  h.held.clear();
  ASSERT_TRUE(open_window("w10", "v10", kIndex));
  // The body is a view that starts at offset 1 of a larger buffer, so its first byte is 200 and
  // the rest are 3. Filling the buffer with 9 straight after the call shows that the bytes are
  // those present when invoke was called. The Promise is parked on window because awaiting it here
  // would wait for a reply the test has not given yet.
  ASSERT_TRUE(run_js("v10", "var b = new Uint8Array(3 << 20); b.fill(3); b[1] = 200;"
                            "window.done = window.__VELBORA_IPC__.invoke('hold', b.subarray(1, 1 + (2 << 20)), "
                            "{headers: {'X-Doc-Handle': 'h'}});"
                            "b.fill(9); return 1;"));
  ASSERT_TRUE(pump_until([&] { return !h.held.empty(); }));
  // The bytes are copied out of the call record before the record is cleared, so from then on this
  // copy has to keep the body alive for the worker thread.
  const auto bytes = std::get<vb::ipc::Bytes>(h.calls.back().payload);
  EXPECT_EQ(h.calls.back().headers, (std::map<std::string, std::string>{{"x-doc-handle", "h"}}));
  auto reply = h.held[0];
  h.calls.clear();
  drain();
  std::thread([bytes, reply] {
    std::size_t sum = 0;
    for (auto b : bytes) sum += b;
    reply.resolve(json{{"size", bytes.size()}, {"sum", sum}});
  }).join();
  auto r = run_js("v10", "return await window.done;");
  ASSERT_TRUE(r) << r.error();
  // One byte of 200 and 2097151 bytes of 3 give 6291653. Any 9 from the later fill, or a wrong
  // offset, would change the sum.
  EXPECT_EQ(*r, (json{{"size", 2u << 20}, {"sum", 200 + 3 * ((2u << 20) - 1)}}));
}

TEST_F(PageCommands, FrameworkAnswersRefusedUnknownAndFailedCalls) {
  ASSERT_TRUE(open_window("w2", "v2", kIndex));
  // Three different stages refuse here: the permission check, the lookup of a handler, and the
  // handler itself, whose error text reaches the page unchanged.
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
  // The frame's script contains quotes and angle brackets that would end the src attribute early,
  // so it is percent-encoded. The result is allocated by GLib and is freed once it has been copied
  // into the page text.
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
  // A payload without a `from` member gives "?", so an unexpected call is still counted and does
  // not throw.
  auto from = [](const vb::ipc::Invocation& c) {
    auto* j = std::get_if<json>(&c.payload);
    return j && j->is_object() && j->contains("from") ? (*j)["from"].get<std::string>() : std::string("?");
  };
  // The frame posts 'tried' after all its attempts, and only then does the top page make its own
  // call. Once that call is seen, the earlier attempts have been made, and draining gives
  // stragglers a chance to show up before the count.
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
  // The first page has already recorded a Finished event, which would otherwise satisfy the wait
  // further down before the new page has loaded.
  h.loads["v4"].clear();
  h.app->load_url("v4", "vbslow://host/next.html");
  // The request stays open until the test responds, which holds the view between its old page and
  // the pending one.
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
  // The path given to pushState is resolved against the committed page, so scheme and host stay
  // and just the path changes.
  EXPECT_EQ(*r, "vbslow://host/moved");
}

TEST_F(PageCommands, AnswerAfterTheViewClosedIsDropped) {
  auto& h = harness();
  h.held.clear();
  ASSERT_TRUE(open_window("w5", "v5", kIndex));
  // The script returns 1 at once and leaves the call pending, because the view is destroyed before
  // any answer is given.
  ASSERT_TRUE(run_js("v5", "window.__VELBORA_IPC__.invoke('hold', {}); return 1;"));
  ASSERT_TRUE(pump_until([&] { return !h.held.empty(); }));
  h.app->destroy("w5");
  drain();
  EXPECT_FALSE(h.app->has_view("v5"));
  // This copy keeps the reply usable after the held list is cleared. It is then resolved from
  // another thread, when the view it belongs to no longer exists.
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
  // Joining makes sure the answer has been given before the page awaits it, so the Promise must
  // still deliver a value that was resolved earlier.
  std::thread([reply] { reply.resolve(json{{"from", "worker"}}); }).join();
  auto r = run_js("v6", "return await window.done;");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"from":"worker"})"));
}

}  // namespace
