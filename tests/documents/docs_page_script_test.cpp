// The document page's script inside real document windows on the test
// desktop, against the stand-in service's document routes and its stand-in
// editor: opening cloud and local documents, the editor address check, the
// sign-in retry, coming back online, and which messages and keys the page
// heeds.
#include "doc_page_fixture.h"
#include "docs_test_app.h"

namespace vb::docs {
using platform::App;

// The function-local static is built on the first call, and later calls return the same App. The
// function stands outside the unnamed namespace, so it has external linkage and other translation
// units can link to it; moving it inside would make it private to this one.
App& app() {
  static App& a = make_docs_test_app("com.velbora.desktop.docscripttest");
  return a;
}

namespace {

// The steps build on one another in a single window. The stored version starts at 3, stays 3 after
// the unmodified save and becomes 4 after the modified one, while the lists of cached copies and
// heard messages keep growing. A step put in between therefore shifts the counts and indexes
// checked further down.
TEST_F(DocsPageScript, ACloudDocumentOpensIsCachedAndSavesThroughTheEditor) {
  add_file(kOfficeId, "Plan.docx", "hello", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);

  // `rfind` with position 0 is a prefix test: the card's text is reported with "(hidden)" in front
  // once the document covers it.
  EXPECT_EQ(card(label).rfind("(hidden)", 0), 0u) << card(label);
  auto frame = run_js(label,
                      "var f = document.querySelector('#vb-stage iframe'); return [f.name, f.title, "
                      "document.title, document.querySelectorAll('form').length];");
  // `run_js` gives the script's result as JSON text, so the expected value is a JSON array. The
  // closing 0 says that the form which opened the editor is gone from the page by now.
  EXPECT_EQ(frame ? *frame : "", R"(["vb-editor-1","Plan.docx","Plan.docx — Velbora Docs",0])");
  EXPECT_EQ(heard(label, "Host_PostmessageReady"), json::array({json::object()}));
  const json button = heard(label, "Insert_Button");
  ASSERT_EQ(button.size(), 1u);
  EXPECT_EQ(button[0].value("id", ""), "vb-assistant");
  EXPECT_EQ(button[0].value("label", ""), "Assistant");
  EXPECT_EQ(button[0].value("hint", ""), "Velbora Assistant");
  EXPECT_EQ(record_of(label)->version, 3u);
  // The form carried the file's token to the editor.
  EXPECT_EQ(editor_js(label, "return ed.config.token;").value_or(""), "\"tok-" + kOfficeId + "\"");

  // Loading handed the document to the offline copy.
  ASSERT_TRUE(test::wait_until([&] { return cached->size() == 1; }));
  EXPECT_EQ(cached->all()[0], (std::vector<std::string>{kOfficeId, "3", "hello"}));

  // Saving an unmodified cloud document asks the editor to skip the save.
  cmd(label, {{"op", "save"}, {"req", 1}});
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Saved to Velbora"; }, 30s)) << toast(label);
  EXPECT_EQ(heard(label, "Action_Save"),
            json::parse(R"([{"DontSaveIfUnmodified":true,"DontTerminateEdit":true,"Notify":true}])"));
  // The toast appears although nothing new was stored: the editor skipped the save, so the version
  // is still 3.
  EXPECT_EQ(stored(kOfficeId).value("version", ""), "3");

  // A modified one is saved; the new version is seen and cached.
  ASSERT_TRUE(editor_js(label, "ed.type(' world'); return 0;"));
  // The save's `DontSaveIfUnmodified` flag goes with the modified state, true for the first save
  // and false for the next. Waiting until the record shows the edit keeps the save command from
  // overtaking it.
  ASSERT_TRUE(test::wait_until([&] { return record_of(label)->modified; }));
  // The first save left the very same toast text. Without emptying it, the next wait would succeed
  // at once on the old words and prove nothing about the second save.
  ASSERT_TRUE(run_js(label, "document.getElementById('vb-toast').textContent = ''; return 0;"));
  cmd(label, {{"op", "save"}, {"req", 2}});
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Saved to Velbora"; }, 30s)) << toast(label);
  // Index 1 is the second save, as the list still holds the first one. The default of true makes a
  // missing field fail the check.
  EXPECT_EQ(heard(label, "Action_Save")[1].value("DontSaveIfUnmodified", true), false);
  EXPECT_EQ(stored(kOfficeId).value("version", ""), "4");
  EXPECT_EQ(record_of(label)->version, 4u);
  EXPECT_FALSE(record_of(label)->modified);
  ASSERT_TRUE(test::wait_until([&] { return cached->size() == 2; }));
  EXPECT_EQ(cached->all()[1], (std::vector<std::string>{kOfficeId, "4", "hello world"}));

  // An editor that refuses: the save fails with its words.
  ASSERT_TRUE(editor_js(label, "ed.config.behaviour.save = 'fail'; ed.type('!'); return 0;"));
  cmd(label, {{"op", "save"}, {"req", 3}});
  std::vector<std::string> dialogs;
  EXPECT_TRUE(test::wait_until(
      [&] {
        // Dialogs are collected in a list outside the lambda because the condition runs many
        // times. The comparison with a one-element list then also fails if a second dialog came
        // along with the first.
        for (auto& d : take_dialogs()) dialogs.push_back(d);
        return !dialogs.empty();
      },
      30s));
  EXPECT_EQ(dialogs, std::vector<std::string>{
                         "\u201cPlan.docx\u201d was not saved | The stand-in editor refused to save."});
}

TEST_F(DocsPageScript, LocalAndNewDocumentsAreLinkedWithTheDigestOfTheirBytes) {
  char* d = g_dir_make_tmp("vbscript-XXXXXX", nullptr);
  const std::string path = std::string(d) + "/Notes.docx";
  g_free(d);
  // The explicit length is needed because a plain C string would end at the embedded zero, after
  // 16 bytes. The 19 bytes are 4 for the signature, 12 for " local bytes", the 2 escaped ones and
  // the literal's own terminating zero.
  const std::string bytes("PK\x03\x04 local bytes\x00\xff", 19);
  ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  struct Case {
    const char* what;
    bool is_new;
    std::string name, bytes;
  };
  const Case cases[] = {{"a file", false, "Notes.docx", bytes},
                        {"a new document", true, "Untitled.docx", ""}};
  for (const auto& c : cases) {
    // Both cases upload to the same path, so the position in the request log is taken before
    // opening. Otherwise the second case could be satisfied by the first one's PUT.
    const long since = stand_in.last_seq();
    const std::string label = c.is_new ? open_new() : open_local(path, c.name);
    auto put = stand_in.wait_for_request(is("PUT", "/v1/office/files/local-link"), 60s, since);
    ASSERT_TRUE(put) << c.what;
    EXPECT_EQ(put->value("query", ""), "name=" + c.name + "&sha256=" + sha256_hex(c.bytes)) << c.what;
    EXPECT_EQ(test::StandIn::body_of(*put), c.bytes) << c.what;
    EXPECT_EQ(put->value("headers", json::object()).value("content-type", ""), "application/octet-stream");
    ASSERT_TRUE(loaded(label)) << c.what << card(label);
    const auto record = record_of(label);
    // This must be an assertion that stops the test, since the lines below dereference
    // `server_id`.
    ASSERT_TRUE(record->server_id) << c.what;
    EXPECT_EQ(stored(*record->server_id).value("version", ""), "1") << c.what;
    EXPECT_EQ(record->disk_version, 1u) << c.what;
    EXPECT_TRUE(requests(is("POST", "/v1/office/files/" + *record->server_id + "/open"), since).size() == 1)
        << c.what;
  }
  EXPECT_TRUE(cached->all().empty()) << "local documents leave no offline copy";
  g_unlink(path.c_str());
}

TEST_F(DocsPageScript, AnOpeningTriedAgainKeepsTheLinkItMade) {
  // The service refuses the first open, or the editor fails to load: "Try
  // again" opens the same service file, without a second upload.
  struct Case {
    const char* what;
    json first, then;
  };
  // `{503}` becomes a one-element JSON array, but empty braces would become null, so the empty
  // list is spelled `json::array()`.
  const Case cases[] = {
      {"open refused", {{"open_status", {503}}}, {{"open_status", json::array()}}},
      {"editor failed", {{"editor", {{"load", "failed"}}}}, {{"editor", {{"load", "loaded"}}}}},
  };
  for (const auto& c : cases) {
    options(c.first);
    const long since = stand_in.last_seq();
    const std::string label = open_new();
    // Only the start of the card is compared, because the reason after the bar may differ between
    // a refused open and a failed editor.
    ASSERT_TRUE(
        test::wait_until([&] { return card(label).starts_with("Could not open the document | "); }, 60s))
        << c.what << ": " << card(label);
    options(c.then);
    ASSERT_TRUE(run_js(label,
                       "Array.from(document.querySelectorAll('#vb-card button'))"
                       ".find(function (b) { return b.textContent === 'Try again'; }).click(); return 0;"));
    ASSERT_TRUE(loaded(label)) << c.what << ": " << card(label);
    // `since` was taken before the window opened, so this count covers both attempts: one upload
    // in total, against two opens below.
    EXPECT_EQ(requests(is("PUT", "/v1/office/files/local-link"), since).size(), 1u) << c.what;
    // Should the id be absent, the empty fallback gives a path with no matching opens, and the
    // count of 2 fails instead of the test crashing.
    const std::string id = record_of(label)->server_id.value_or("");
    EXPECT_EQ(requests(is("POST", "/v1/office/files/" + id + "/open"), since).size(), 2u) << c.what;
  }
}

TEST_F(DocsPageScript, AForeignEditorAddressIsRefused) {
  // The first two are absolute addresses on other hosts with an editor-like path. The third is a
  // bare path outside the editor's. The last begins with "/docs/" but resolves to "/next/home", so
  // a prefix check on the unresolved text would let it through.
  const char* addresses[] = {"https://example.com/docs/editor?file=x", "https://www.velbora.com/docs/editor",
                             "/next/home", "/docs/../next/home"};
  // Incremented before each use, so the four ids are 32 times '1', then '2', '3' and '4'.
  char digit = '0';
  for (const char* address : addresses) {
    // One document each: opening an open document only brings its window up.
    const std::string id(32, ++digit);
    add_file(id, "Plan.docx", "hello", 1);
    options({{"action_url", address}});
    const std::string label = open_cloud("Plan.docx", id);
    EXPECT_TRUE(test::wait_until(
        [&] {
          return card(label) ==
                 "Could not open the document | The editor address was not accepted. | [Try again] | Close";
        },
        60s))
        << address << ": " << card(label);
    // No frame at all may exist: the address has to be turned down before anything is loaded from
    // it.
    auto frames = run_js(label, "return document.querySelectorAll('iframe').length;");
    EXPECT_EQ(frames ? *frames : "", "0") << address;
  }
}

TEST_F(DocsPageScript, OneSignInRetryThenTheSignInCover) {
  add_file(kOfficeId, "Plan.docx", "hello", 1);
  const std::string open_path = "/v1/office/files/" + kOfficeId + "/open";

  // Once: the page asks again a moment later and opens.
  options({{"open_status", {401}}});
  long since = stand_in.last_seq();
  std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  auto opens = requests(is("POST", open_path), since);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_GE(opens[1].value("time", 0.0) - opens[0].value("time", 0.0), 1.4);
  EXPECT_EQ(heard(label, "Host_PostmessageReady").size(), 1u);

  // Twice: the sign-in cover; "Try again" allows the retry again and opens.
  const std::string other(32, 'b');
  add_file(other, "Plan.docx", "hello", 1);
  options({{"open_status", {401, 401}}});
  since = stand_in.last_seq();
  label = open_cloud("Plan.docx", other);
  EXPECT_TRUE(test::wait_until(
      [&] {
        return card(label) ==
               "Sign in to edit | Sign in to Velbora to edit documents. | [Open Velbora] | Try again | Close";
      },
      60s))
      << card(label);
  EXPECT_EQ(requests(is("POST", "/v1/office/files/" + other + "/open"), since).size(), 2u);
  // The buttons are in the order shown on the card, Open Velbora, Try again, Close, so index 1 is
  // "Try again".
  ASSERT_TRUE(run_js(label, "document.querySelectorAll('#vb-card button')[1].click(); return 0;"));
  ASSERT_TRUE(loaded(label)) << card(label);
}

TEST_F(DocsPageScript, ComingBackOnlineOpensAgainOrSyncs) {
  auto go = [&](const std::string& label, const char* event) {
    ASSERT_TRUE(run_js(label, std::string("window.dispatchEvent(new Event('") + event + "')); return 0;"));
  };
  auto bar = [&](const std::string& label) { return page_text(label, "#vb-bar"); };
  const std::string offline = "Editing needs an internet connection; your document is safe in Velbora.";

  // Before the document loaded: the opening runs again.
  add_file(kOfficeId, "Plan.docx", "hello", 1);
  // With "hold" the editor answers the ready message but does not report the document as loaded
  // until `ed.loaded()` is called, which keeps the page in its opening state.
  options({{"editor", {{"load", "hold"}, {"save", "ok"}}}});
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Host_PostmessageReady").size() == 1; }, 60s));
  go(label, "offline");
  EXPECT_EQ(bar(label), offline);
  EXPECT_TRUE(test::wait_until([&] { return record_of(label)->online == false; }));
  cmd(label, {{"op", "notice"}, {"level", "clear"}});
  // The marker follows the clear command, so once its toast is visible the clear has been handled
  // too. Without it, the check that the bar is still there could pass simply by running too early.
  cmd(label, {{"op", "notice"}, {"level", "info"}, {"text", "marker"}});
  ASSERT_TRUE(test::wait_until([&] { return toast(label) == "marker"; }));
  EXPECT_EQ(bar(label), offline) << "clearing the error bar leaves the offline bar";
  const long since = stand_in.last_seq();
  go(label, "online");
  EXPECT_EQ(bar(label), "(hidden) " + offline);
  ASSERT_TRUE(stand_in.wait_for_request(is("POST", "/v1/office/files/" + kOfficeId + "/open"), 30s, since));
  ASSERT_TRUE(test::wait_until(
      [&] {
        // The frame may be missing while one opening replaces the other, hence the empty name. The
        // number in the name rises with each opening in a window, so "vb-editor-2" identifies the
        // new editor.
        auto r = run_js(label, "var f = document.querySelector('#vb-stage iframe'); return f ? f.name : '';");
        return r && *r == "\"vb-editor-2\"" && heard(label, "Host_PostmessageReady").size() == 1;
      },
      60s));
  EXPECT_TRUE(record_of(label)->online);
  ASSERT_TRUE(editor_js(label, "ed.loaded(); return 0;"));
  ASSERT_TRUE(loaded(label));

  // After it loaded: a local document syncs instead.
  options({{"editor", {{"load", "loaded"}, {"save", "ok"}}}});
  const std::string local = open_new();
  ASSERT_TRUE(loaded(local)) << card(local);
  const std::string id = *record_of(local)->server_id;
  go(local, "offline");
  EXPECT_EQ(bar(local), "Editing needs an internet connection; your file is safe on disk.");
  // Version 2 reaches the service while the page believes it is offline, which gives the sync on
  // coming back something to write.
  add_file(id, "Untitled.docx", "edited", 2);
  go(local, "online");
  ASSERT_TRUE(test::wait_until([&] { return written->size() == 1; }, 30s));
  EXPECT_EQ(written->all()[0].bytes, "edited");
  auto frame = run_js(local, "return document.querySelector('#vb-stage iframe').name;");
  EXPECT_EQ(frame ? *frame : "", "\"vb-editor-1\"") << "no second opening";
}

TEST_F(DocsPageScript, APageThatStartsOfflineSaysEditingNeedsAConnection) {
  start_pages_offline();
  add_file(kOfficeId, "Plan.docx", "hello", 1);
  // The opening waits, so no answer of the service counts as coming online.
  ASSERT_TRUE(stand_in.set_route(
      {{"method", "POST"}, {"path", "/v1/office/files/" + kOfficeId + "/open"}, {"action", "hang"}}));
  const long since = stand_in.last_seq();
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(stand_in.wait_for_request(is("POST", "/v1/office/files/" + kOfficeId + "/open"), 60s, since));
  // The wording is shorter than the bar shown when a connection drops later: it makes no promise
  // that the document is safe.
  EXPECT_EQ(bar_of(label), "offline: Editing needs an internet connection.");
  ASSERT_TRUE(stand_in.down());
}

TEST_F(DocsPageScript, OnlyTheEditorFrameIsHeardAndOnlyTheDocumentKeysAct) {
  add_file(kOfficeId, "Plan.docx", "hello", 1);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);

  // The script run a second time in the page leaves the first one in charge.
  const long since = stand_in.last_seq();
  ASSERT_TRUE(run_js(label, doc_host_script(app(), handle_of(label)) + "; return 0;"));
  auto once = run_js(label,
                     "return [document.querySelectorAll('#vb').length, "
                     "document.querySelector('#vb-stage iframe').name];");
  EXPECT_EQ(once ? *once : "", R"([1,"vb-editor-1"])");
  EXPECT_TRUE(requests(is("POST", "/v1/office/files/" + kOfficeId + "/open"), since).empty());

  // "Close" from the page itself and from another frame of the same origin
  // is ignored; the editor's own is heard.
  ASSERT_TRUE(run_js(label,
                     "var m = JSON.stringify({MessageId: 'UI_Close', Values: {}});"
                     "window.postMessage(m, location.origin);"
                     "var f = document.createElement('iframe'); document.body.appendChild(f);"
                     "f.contentWindow.Function('m', 'parent.postMessage(m, \"*\")')(m);"
                     "return 0;"));
  ASSERT_TRUE(editor_js(label, "ed.close(); return 0;"));
  ASSERT_TRUE(test::wait_until([&] { return actions->size() == 1; }, 30s));

  // Keys on the page and in the editor's document.
  const char* keys =
      "function key(target, init) { target.dispatchEvent(new KeyboardEvent('keydown', Object.assign("
      "{bubbles: true, cancelable: true}, init))); }"
      "key(window, {key: 'P', ctrlKey: true, shiftKey: true});"
      "key(window, {key: 's', ctrlKey: true, altKey: true});"
      "key(window, {key: 's', ctrlKey: true, repeat: true});"
      "key(window, {key: 's', ctrlKey: true});"
      "key(f.contentDocument, {key: 'p', ctrlKey: true});"
      "key(f.contentDocument, {key: 'F11'});"
      "return 0;";
  // Of the six keys three act: plain Ctrl+S on the page, and Ctrl+P and F11 inside the editor's
  // document. An added Shift or Alt, or a key held down and repeating, is ignored. With the
  // earlier "close" that makes four actions.
  ASSERT_TRUE(editor_js(label, keys));
  ASSERT_TRUE(test::wait_until([&] { return actions->size() == 4; }, 30s));
  // Comparing the whole list in order also catches an ignored key or a foreign "close" that got
  // through.
  EXPECT_EQ(actions->all(), (std::vector<std::string>{"close", "save", "print", "fullscreen"}));

  // The page global cannot be replaced, and only plain UNO names pass.
  auto global = run_js(label,
                       "window.__LUMODOC__ = 1; delete window.__LUMODOC__;"
                       "return [typeof window.__LUMODOC__.cmd, Object.isFrozen(window.__LUMODOC__), "
                       "Object.keys(window).indexOf('__LUMODOC__')];");
  // The -1 means the property is not enumerable, and being frozen keeps its members from being
  // replaced as well.
  EXPECT_EQ(global ? *global : "", R"(["function",true,-1])");
  for (const char* uno : {".uno:Undo", ".uno:Undo()", ".uno:Save1", ".uno:", ".uno:Redo"})
    cmd(label, {{"op", "uno"}, {"command", uno}});
  // Parentheses, a digit and an empty name are dropped. The valid Redo is sent last, so when it
  // arrives the refused names before it have had their turn.
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Send_UNO_Command").size() == 2; }, 30s));
  EXPECT_EQ(heard(label, "Send_UNO_Command"),
            json::parse(R"([{"Command":".uno:Undo"},{"Command":".uno:Redo"}])"));
}

}  // namespace
}  // namespace vb::docs
