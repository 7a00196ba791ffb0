// The assistant panel and its relay inside real document windows on the
// test desktop, against the stand-in service's assistant endpoints and its
// stand-in editor: the preview shows what is sent, results go back through
// the editor, service texts stay text, and, on the local document host's
// page, requests made without a connection wait in the outbox until the
// offline worker sends them.
#include "doc_page_fixture.h"
#include "docs_test_app.h"

#include "local_host/local_host_app.h"
#include "offline/session_gate_app.h"
#include "support/notifications.h"

namespace vb::docs {
using platform::App;

App& app() {
  static App& a = make_docs_test_app("com.velbora.desktop.docassistanttest");
  return a;
}

namespace {

// The status line the panel shows when AI is available. It is compared exactly, so the curly
// apostrophe matters. Waiting for it in open_panel also proves that the status has been answered.
const std::string kPlain = "Uses Velbora\u2019s own AI only. You see exactly what is sent before it is sent.";

// Adds the assistant's endpoints to the page fixture, along with helpers that read and click the
// panel through scripts. The reading helpers turn failures into ordinary values, so a failed
// comparison prints what went wrong.
class DocsAssistant : public DocsPageScript {
 protected:
  void SetUp() override {
    DocsPageScript::SetUp();
    ASSERT_TRUE(
        stand_in.load_plugin(std::string(VB_SOURCE_DIR) + "/tests/desktop/assistant_model.py", "assistant"));
  }
  void TearDown() override {
    (void)stand_in.up();
    DocsPageScript::TearDown();
  }

  void ai_options(const json& o) { ASSERT_TRUE(stand_in.plugin_control("assistant", "POST", "/options", o)); }
  json runs() {
    auto r = stand_in.plugin_control("assistant", "GET", "/runs");
    return r ? *r : json::array();
  }

  // The preview's headings and texts, in order.
  json preview_parts(const std::string& label) {
    // One query for both classes returns the elements in document order, so headings and texts
    // alternate: with two sections, index 0 and 2 are headings, 1 and 3 their texts.
    return eval(label,
                "return Array.from(document.querySelectorAll('#vb-ai .vb-ai-preview .vb-ai-label,"
                " #vb-ai .vb-ai-preview .vb-ai-text')).map(function (e) { return e.textContent; });");
  }
  // A value computed in the page, as JSON.
  json eval(const std::string& label, const std::string& body) {
    // run_js hands back JSON text, which is parsed strictly here. A script failure becomes a
    // string starting with "js failed: " and unreadable text becomes null, so callers can compare
    // without checking for errors first.
    auto r = run_js(label, body);
    if (!r) return json("js failed: " + r.error());
    auto v = parse_json_strict(*r);
    return v ? *v : json();
  }
  // Reads textContent, so markup inside a text shows up as literal characters. A missing element
  // reads as "(none)", which lets a waiting caller keep polling until the element appears.
  std::string text_of(const std::string& label, const std::string& selector) {
    auto v = eval(label, "var e = document.querySelector(" + json(selector).dump() +
                             "); return e ? e.textContent : '(none)';");
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  // Clicks the panel's button with this text; false when there is none.
  bool click(const std::string& label, const std::string& text) {
    return test::wait_until(
        [&] {
          // Finding and clicking happen in one script, so the page cannot replace the button in
          // between. Polling stops at the first true, which means one click per call. Disabled
          // buttons do not match, and the text comparison is exact, including case: "draft" does
          // not find "Draft".
          return eval(label,
                      "var b = Array.from(document.querySelectorAll('#vb-ai button')).find(function (b) {"
                      " return b.textContent === " +
                          json(text).dump() +
                          " && !b.disabled; }); if (!b) return false; b.click(); return true;") == json(true);
        },
        30s);
  }
  bool shows(const std::string& label, const std::string& selector, const std::string& text,
             std::chrono::milliseconds t = 60s) {
    return test::wait_until([&] { return text_of(label, selector) == text; }, t);
  }
  bool open_panel(const std::string& label, const std::string& status_line) {
    cmd(label, {{"op", "assistant"}});
    return shows(label, "#vb-ai .vb-ai-status", status_line, 30s);
  }
  // The page's answer of a doc_ai call.
  std::string doc_ai(const std::string& label, const std::string& path, const std::string& body_js) {
    // The body is JavaScript source, not JSON text, and is placed in the call as it stands. An
    // empty string leaves the member out altogether, which differs from passing "null". The handle
    // is looked up at each call, and a rejected command comes back as "error: " and its reason.
    return invoke(label, "doc_ai",
                  "{handle: " + json(handle_of(label)).dump() + ", path: " + json(path).dump() +
                      (body_js.empty() ? "" : ", body: " + body_js) + "}");
  }

  // A new document on the local document host's page. Its opening fails
  // (no editing engine runs here), which leaves the panel to itself.
  std::string open_on_local_page() {
    // The route has to be set before the document is opened, since it decides which page the
    // window goes to. The checks below are non-fatal because fatal assertions cannot be used in a
    // function that returns a value, so callers test the label themselves.
    docs_services().document_route = [](App&) { return std::string("local"); };
    const std::string label = open_new();
    const std::string page = local_host::doc_page_url(app());
    EXPECT_TRUE(wait_for_page(label, page)) << view_url(label);
    // Reaching the address does not mean the page's scripts have run, so this waits for the
    // panel's element to exist before a test uses it.
    EXPECT_TRUE(test::wait_until(
        [&] { return eval(label, "return !!document.getElementById('vb-ai');") == json(true); }, 30s));
    return label;
  }

  bool click_bar_button(const std::string& label) {
    // Takes the first button in the bar. A missing or hidden one gives false at once, without
    // polling, so callers first wait for the bar to show what they expect.
    return eval(label,
                "var b = document.querySelector('#vb-bar button'); if (!b || b.hidden) return false;"
                " b.click(); return true;") == json(true);
  }

  static void start_offline_worker() {
    // The initialiser of a function-local static runs once per process, so the worker is started
    // by the first test that needs it and later calls go straight to the wait below.
    static bool started = [] {
      offline::start_offline(app());
      offline::begin_offline_checks();
      return true;
    }();
    (void)started;
    // Starting returns before the slot is known to be filled, so tests wait here until it holds
    // something.
    ASSERT_TRUE(test::wait_until([] { return offline::offline_slot().get() != nullptr; }, 30s));
  }
};

TEST_F(DocsAssistant, ThePreviewShowsWhatIsSentAndTheResultIsPastedIntoTheEditor) {
  add_file(kOfficeId, "Plan.docx", "hello", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  // The selection holds a no-break space, written as an escape for the page's script. The preview,
  // the request and the pasted result below all have an ordinary space in its place.
  ASSERT_TRUE(editor_js(label, "ed.select('Ram\\u00a0went to Pokhara.'); return 0;"));

  ASSERT_TRUE(open_panel(label, kPlain)) << text_of(label, "#vb-ai .vb-ai-status");
  // The last two numbers must agree: the panel is 340 wide, and the editor's frame is 340 narrower
  // than the stage, so the panel sits beside the document and does not cover it.
  EXPECT_EQ(eval(label,
                 "var a = document.getElementById('vb-ai'), s = document.getElementById('vb-stage');"
                 "var f = s.querySelector('iframe');"
                 "return [a.getAttribute('aria-label'), s.classList.contains('vb-ai-open'), a.offsetWidth,"
                 " s.clientWidth - f.offsetWidth];"),
            json::parse(R"(["Velbora Assistant",true,340,340])"));
  EXPECT_EQ(
      eval(label,
           "return Array.from(document.querySelectorAll('#vb-ai .vb-ai-actions button'))"
           ".map(function (b) { return b.textContent; });"),
      json::parse(R"(["Summarise","Make formal","Make simpler","Fix grammar","Translate","Draft","Minutes",)"
                  R"("Explain clause"])"));

  // Closing keeps the status: opening again within a minute asks nothing.
  ASSERT_TRUE(click(label, "\u00d7"));
  const long since = stand_in.last_seq();
  cmd(label, {{"op", "assistant"}});
  ASSERT_TRUE(test::wait_until([&] {
    return eval(label,
                "return document.getElementById('vb-stage')"
                ".classList.contains('vb-ai-open');") == json(true);
  }));
  // Absence can be shown just by waiting, so this spends the full two seconds when the test
  // passes.
  EXPECT_FALSE(stand_in.wait_for_request(is("GET", "/v1/docs-ai/status"), 2s, since));

  // Nothing is sent before Send; the preview holds the exact text.
  ASSERT_TRUE(click(label, "Summarise"));
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-preview h4", "Send to Velbora AI?")) << text_of(label, "#vb-ai");
  // The heading counts the characters of the text shown below it, spaces and full stop included,
  // which gives 20 here.
  EXPECT_EQ(
      preview_parts(label),
      json::parse(R"x(["Instruction","Summarise the text in English.","Document text (20 characters)",)x"
                  R"x("Ram went to Pokhara."])x"));
  EXPECT_EQ(runs(), json::array());

  ASSERT_TRUE(click(label, "Send"));
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-answer", "summarise: Ram went to Pokhara."))
      << text_of(label, "#vb-ai");
  // The recorded run equals the previewed text, so nothing was added between preview and request.
  // An action without a prompt still sends an empty one.
  EXPECT_EQ(runs(),
            json::parse(R"([{"action":"summarise","lang":"en","prompt":"","text":"Ram went to Pokhara."}])"));
  EXPECT_EQ(text_of(label, "#vb-ai .vb-ai-by"),
            "Answered by Velbora AI \u00b7 vb-test. Check the result before you use it.");

  ASSERT_TRUE(click(label, "Insert at cursor"));
  // The click returns before the editor has received its message, so the paste is awaited. Waiting
  // for exactly one message also catches a result that is pasted twice early on.
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Action_Paste").size() == 1; }));
  EXPECT_EQ(heard(label, "Action_Paste")[0],
            (json{{"Mimetype", "text/html"},
                  {"Data", "<html><body><p>summarise: Ram went to Pokhara.</p></body></html>"}}));
  EXPECT_EQ(toast(label), "Inserted. Undo with Ctrl+Z.");
  EXPECT_TRUE(editor_js(label, "return ed.state.content;").value_or("").find("<p>summarise: Ram went") !=
              std::string::npos);
}

TEST_F(DocsAssistant, SheetsWorkOnTheWholeDocumentAndPutFormulasInCells) {
  add_file(kOfficeId, "Sales.csv", "Branch\tSales\nPokhara\t12", 1);
  const std::string label = open_cloud("Sales.csv");
  ASSERT_TRUE(loaded(label)) << card(label);
  ASSERT_TRUE(open_panel(label, kPlain));
  EXPECT_EQ(eval(label,
                 "return Array.from(document.querySelectorAll('#vb-ai .vb-ai-actions button'))"
                 ".map(function (b) { return b.textContent; });"),
            json::parse(R"(["Formula","Explain formula","Clean data","Find anomalies","Suggest chart",)"
                        R"("Analyse in VEXO"])"));

  // Nothing selected: the whole document, then back to its start.
  ASSERT_TRUE(click(label, "Clean data"));
  // With no selection the panel asks instead of sending an empty text. The whole document is used
  // just after the second click.
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-card p",
                    "Nothing is selected. Select text in the document, or use the whole document."));
  ASSERT_TRUE(click(label, "Use whole document"));
  // Four parts mean two headings with their texts, so index 3 is the document text. Waiting for
  // the count avoids reading the preview before the text has come back from the editor.
  ASSERT_TRUE(test::wait_until([&] { return preview_parts(label).size() == 4; }));
  EXPECT_EQ(preview_parts(label)[3], "Branch\tSales\nPokhara\t12");
  // Order matters: everything is selected to read the text, then the cursor goes back to the start
  // so the user is not left with the whole sheet selected.
  EXPECT_EQ(heard(label, "Send_UNO_Command"),
            json::parse(R"([{"Command":".uno:SelectAll"},{"Command":".uno:GoToStart"}])"));
  ASSERT_TRUE(click(label, "Send"));
  ASSERT_TRUE(click(label, "Replace selection"));
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Action_Paste").size() == 1; }));
  // Tabs become cells and line breaks become rows: two lines with one tab each give two rows of
  // two cells. The "clean: " that the service put before the text ends up in the first cell.
  EXPECT_EQ(
      heard(label, "Action_Paste")[0].value("Data", ""),
      "<html><body><table><tr><td>clean: Branch</td><td>Sales</td></tr><tr><td>Pokhara</td><td>12</td></tr>"
      "</table></body></html>");

  // A formula goes into the current cell.
  ASSERT_TRUE(editor_js(label, "ed.select(''); return 0;"));
  ASSERT_TRUE(click(label, "Formula"));
  // Sets the prompt directly and returns the placeholder in the same script, so one comparison
  // shows both that the text area exists and that it carries the formula hint.
  ASSERT_TRUE(eval(label,
                   "var t = document.querySelector('#vb-ai textarea'); t.value = 'sum sales by branch';"
                   "return t.placeholder;") == json("e.g. sum sales by branch"));
  ASSERT_TRUE(click(label, "Continue"));
  ASSERT_TRUE(click(label, "Send"));
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-explanation", "Adds the sales in B2 to B9."));
  ASSERT_TRUE(click(label, "Put in current cell"));
  // Three commands in total, because the select-all and go-to-start from the clean-up above are
  // still in the list. The formula is therefore the one at index 2.
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Send_UNO_Command").size() == 3; }));
  EXPECT_EQ(
      heard(label, "Send_UNO_Command")[2],
      json::parse(
          R"x({"Command":".uno:EnterString","Args":{"StringName":{"type":"string","value":"=SUM(B2:B9)"}}})x"));
  // The selection was emptied before the formula was asked for, so "text" is empty and the prompt
  // alone describes the request.
  EXPECT_EQ(runs().back(),
            json::parse(R"({"action":"formula","lang":"en","prompt":"sum sales by branch","text":""})"));
}

TEST_F(DocsAssistant, LongSelectionsAreCutAndBlockedRequestsSaySo) {
  add_file(kOfficeId, "Plan.docx", "hello", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  // The marker is 11 characters long and 29989 more follow, 30000 in all, which is above the 24000
  // limit. The marker stands at the front so that it survives the cut.
  ASSERT_TRUE(editor_js(label, "ed.select('TOP-SECRET ' + 'x'.repeat(29989)); return 0;"));
  ASSERT_TRUE(open_panel(label, kPlain));
  ASSERT_TRUE(click(label, "Translate"));
  ASSERT_TRUE(test::wait_until([&] { return preview_parts(label).size() == 4; })) << text_of(label, "#vb-ai");
  const json parts = preview_parts(label);
  EXPECT_EQ(parts[0], "Instruction");
  EXPECT_EQ(parts[1], "Translate to Nepali");
  EXPECT_EQ(parts[2], "Document text (24000 characters, shortened to the limit)");
  // size() counts bytes, which equals the number of characters here because the text is plain
  // ASCII.
  EXPECT_EQ(parts[3].get<std::string>().size(), 24000u);
  ASSERT_TRUE(click(label, "Send"));
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-error",
                    "Blocked by your organisation\u2019s data protection rules: sensitive data found."));
  // The blocked run is recorded as well, which lets the test check that the shortened text was
  // sent and not the full selection.
  const json sent = runs().back();
  EXPECT_EQ(sent.value("target", ""), "ne");
  EXPECT_EQ(sent.value("source", ""), "auto");
  EXPECT_EQ(sent.value("text", "").size(), 24000u);
}

TEST_F(DocsAssistant, ServiceTextsNeverBecomeMarkup) {
  // If this were ever parsed as HTML, the image would fail to load and its handler would set the
  // flag on window. Shown as text, it creates no element and runs nothing.
  const std::string markup = "<img src=x onerror=\"window.__pwned=1\"><b>bold</b>";
  ai_options({{"labels", {{"summarise", markup}, {"grammar", markup}}}});
  add_file(kOfficeId, "Plan.docx", "hello", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  ASSERT_TRUE(editor_js(label, "ed.select('some text'); return 0;"));
  ASSERT_TRUE(open_panel(label, kPlain));
  // Gives two results: how many elements of the kinds in the markup exist inside the panel, and
  // whether the flag is still unset. "[0,true]" means the texts stayed text. It is evaluated again
  // after each kind of service text.
  const std::string elements =
      "return [document.querySelectorAll('#vb-ai img, #vb-ai b, #vb-ai script, #vb-ai i').length,"
      " window.__pwned === undefined];";
  EXPECT_EQ(eval(label, elements), json::parse("[0,true]"));

  // A result, the redacted text the model saw, and who answered.
  ai_options({{"run",
               {{{"status", 200},
                 {"body",
                  {{"ok", true},
                   {"result", markup},
                   {"sent", {{"redacted", true}, {"text", markup}}},
                   {"service", markup}}}}}}});
  // The button's label is the markup itself, so finding it by textContent already shows that the
  // label was not parsed. Two actions share this label, and the first match is clicked.
  ASSERT_TRUE(click(label, markup));
  ASSERT_TRUE(click(label, "Send"));
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-answer", markup));
  EXPECT_EQ(text_of(label, "#vb-ai .vb-ai-sent"), markup);
  EXPECT_EQ(text_of(label, "#vb-ai .vb-ai-by"),
            "Answered by " + markup + ". Check the result before you use it.");
  EXPECT_EQ(eval(label, elements), json::parse("[0,true]"));
  // Pasted as HTML, it is escaped.
  ASSERT_TRUE(click(label, "Insert at cursor"));
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Action_Paste").size() == 1; }));
  // The paste is HTML, so here the text must be escaped: angle brackets and quotes become
  // entities, and the result remains one paragraph of literal text.
  EXPECT_EQ(heard(label, "Action_Paste")[0].value("Data", ""),
            "<html><body><p>&lt;img src=x onerror=&quot;window.__pwned=1&quot;&gt;&lt;b&gt;bold&lt;/b&gt;</p>"
            "</body></html>");

  // A failure's message.
  ai_options({{"run", {{{"status", 200}, {"body", {{"ok", false}, {"error", "x"}, {"message", markup}}}}}}});
  ASSERT_TRUE(click(label, markup));
  ASSERT_TRUE(click(label, "Send"));
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-error", markup));
  EXPECT_EQ(eval(label, elements), json::parse("[0,true]"));

  // The reason AI is off, once the status is asked again.
  ai_options({{"enabled", false}, {"reason", markup}});
  // An "online" event makes the panel ask for the status again, even though the earlier answer is
  // recent enough to be reused on an ordinary reopening.
  ASSERT_TRUE(eval(label, "window.dispatchEvent(new Event('online')); return 0;").is_number());
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-status", markup));
  EXPECT_EQ(eval(label, "return document.querySelector('#vb-ai .vb-ai-actions button').disabled;"),
            json(true));
  EXPECT_EQ(eval(label, elements), json::parse("[0,true]"));
}

TEST_F(DocsAssistant, TheRelayAnswersAsTheServiceDoes) {
  const std::string label = open_on_local_page();
  ASSERT_FALSE(label.empty());
  struct Case {
    const char* what;
    json status_answer;  // forced answer of the status endpoint, or null
    std::string path, body;
    std::string answer;
  };
  // Objects get the real status added, a list passes unchanged, and refused calls arrive as
  // rejections. A null body counts as missing for "queue", whereas "run" accepts a missing one.
  const Case cases[] = {
      {"503 with JSON",
       {{"status", 503}, {"body", {{"error", "busy"}, {"retry", 5}}}},
       "status",
       "",
       R"({"__status":503,"error":"busy","retry":5})"},
      {"503 with text",
       {{"status", 503}, {"headers", {{"content-type", "text/plain"}}}, {"body", "Service down"}},
       "status",
       "",
       R"({"__status":503})"},
      {"a list", {{"status", 200}, {"body", json::array({1, 2})}}, "status", "", "[1,2]"},
      {"another path", nullptr, "settings", "", "error: forbidden"},
      {"a path with a slash", nullptr, "status/../x", "", "error: forbidden"},
      {"queue without a body", nullptr, "queue", "", "error: missing body"},
      {"queue with null", nullptr, "queue", "null", "error: missing body"},
  };
  for (const auto& c : cases) {
    // Set afresh for each case, so an answer forced by one case does not reach the next. Null
    // means no forced answer.
    ai_options({{"status", c.status_answer}});
    EXPECT_EQ(doc_ai(label, c.path, c.body), c.answer) << c.what;
  }
  ai_options({{"status", nullptr}});
  // The path is one that is served, so the refusal comes from the handle, which does not belong to
  // this window.
  EXPECT_EQ(invoke(label, "doc_ai", "{handle: " + json(std::string(32, 'e')).dump() + ", path: 'status'}"),
            "error: forbidden");

  // A run without a body posts null, with the main window's cookie.
  const long since = stand_in.last_seq();
  EXPECT_EQ(json::parse(doc_ai(label, "run", "")).value("__status", 0), 200);
  auto run = stand_in.wait_for_request(is("POST", "/v1/docs-ai/run"), 10s, since);
  ASSERT_TRUE(run);
  EXPECT_EQ(test::StandIn::body_of(*run), "null");
  EXPECT_NE((*run)["headers"].value("cookie", "").find("qor_session=abc"), std::string::npos);
  EXPECT_EQ((*run)["headers"].value("accept", ""), "application/json");
  EXPECT_EQ((*run)["headers"].value("content-type", ""), "application/json");

  ASSERT_TRUE(stand_in.down());
  // Losing the connection is an ordinary answer with status 0, not a rejection, so the page can
  // tell it apart from a refused call.
  EXPECT_EQ(doc_ai(label, "status", ""), R"({"__status":0,"error":"offline"})");
  EXPECT_EQ(doc_ai(label, "run", "{action: 'draft'}"), R"({"__status":0,"error":"offline"})");
}

// The offline editor's page is for working without a connection: it starts
// without the offline bar, and tells a signed-out user what signing in adds.
TEST_F(DocsAssistant, TheLocalPageStartsWithoutTheOfflineBarAndHintsAtSignIn) {
  start_pages_offline();
  const json session = {{"online", false}, {"signed_in", false}, {"offline_grace_until", nullptr}};
  // The hook is replaced before the document is opened, so the page's first questions already get
  // the signed-out session. The lambda holds its own copy, so changing the JSON later does not
  // affect it.
  docs_services().session_info = [session](App&) { return session; };
  const std::string label = open_on_local_page();
  ASSERT_FALSE(label.empty());
  // The opening is over (no editing engine runs here), and with it every
  // session question of the page's own.
  ASSERT_TRUE(test::wait_until([&] { return card(label).find("Try again") != std::string::npos; }, 60s))
      << card(label);
  const std::string hint = "info: Editing works offline. Sign in to Velbora for AI and cloud features.";
  // bar_of puts the level before the text, hence "info: ", and gives "(hidden)" when the bar is
  // not shown.
  ASSERT_TRUE(test::wait_until([&] { return bar_of(label) == hint; })) << bar_of(label);
  EXPECT_EQ(text_of(label, "#vb-bar button"), "Dismiss");

  // Signed in (or within a grace period): the hint goes.
  json signed_in = session;
  signed_in["signed_in"] = true;
  // Pushes a session to the page directly instead of waiting for it to ask. Going back to the
  // signed-out session afterwards shows that the hint returns as long as nobody dismissed it.
  cmd(label, {{"op", "session"}, {"session", signed_in}});
  ASSERT_TRUE(test::wait_until([&] { return bar_of(label) == "(hidden)"; })) << bar_of(label);
  cmd(label, {{"op", "session"}, {"session", session}});
  ASSERT_TRUE(test::wait_until([&] { return bar_of(label) == hint; })) << bar_of(label);
  cmd(label, {{"op", "session"}, {"session", {{"signed_in", nullptr}, {"offline_grace_until", 1}}}});
  ASSERT_TRUE(test::wait_until([&] { return bar_of(label) == "(hidden)"; })) << bar_of(label);

  // Dismissed, it stays away for the page's life.
  cmd(label, {{"op", "session"}, {"session", session}});
  ASSERT_TRUE(test::wait_until([&] { return bar_of(label) == hint; })) << bar_of(label);
  ASSERT_TRUE(click_bar_button(label));
  EXPECT_EQ(bar_of(label), "(hidden)");
  cmd(label, {{"op", "session"}, {"session", session}});
  const std::string marker = "after the session";
  // The notice is sent after the session, so once its toast shows, the page has had the session
  // too. Checking the bar without this marker could pass simply because the session had not
  // arrived yet.
  cmd(label, {{"op", "notice"}, {"level", "info"}, {"text", marker}});
  ASSERT_TRUE(test::wait_until([&] { return toast(label) == marker; }));
  EXPECT_EQ(bar_of(label), "(hidden)");
}

// Assistant requests the service leaves unanswered wait on the relay's own
// threads: with more of them hanging than there are task workers, the other
// commands of every window still answer.
TEST_F(DocsAssistant, HungRelayRequestsHoldNoOtherCommand) {
  const std::string label = open_on_local_page();
  ASSERT_FALSE(label.empty());
  ASSERT_TRUE(stand_in.set_route({{"method", "GET"}, {"path", "/v1/docs-ai/status"}, {"action", "hang"}}));
  const long since = stand_in.last_seq();
  constexpr int kHung = 8;
  // The calls are started but not awaited, so the script returns 0 at once. Awaiting them would
  // block run_js until its own timeout. The empty catch absorbs the rejections that may follow
  // later.
  ASSERT_TRUE(eval(label, "for (var i = 0; i < " + std::to_string(kHung) +
                              "; i++) window.__VELBORA_IPC__.invoke('doc_ai', {handle: " +
                              json(handle_of(label)).dump() +
                              ", path: 'status'}).catch(function () {}); return 0;")
                  .is_number());
  const auto hung = [&] { return requests(is("GET", "/v1/docs-ai/status"), since).size(); };
  // All eight must have reached the service before the other commands are tried, or the test would
  // not show that they answer while the relay is busy.
  ASSERT_TRUE(test::wait_until([&] { return hung() == kHung; }, 60s))
      << hung() << " of " << kHung << " reached";

  // Every one of them is still hanging while these answer.
  const std::string headers = "{'x-doc-handle': " + json(handle_of(label)).dump() + ", 'x-doc-version': '3'}";
  // The write-back goes through the same window as the hanging requests. The version comes from
  // the header and returns as "disk_version", 3 in both places.
  EXPECT_EQ(invoke(label, "doc_write_back", "{data: btoa('v3')}", headers),
            R"({"disk_version":3,"error":null,"status":"written"})");
  EXPECT_EQ(json::parse(doc_ai(label, "queued", "{}")).value("__status", 0), 200);
  // Still eight: reading the queue is answered without another status request to the service.
  EXPECT_EQ(requests(is("GET", "/v1/docs-ai/status"), since).size(), static_cast<std::size_t>(kHung));
  // Cutting the connections ends them as the offline reply.
  ASSERT_TRUE(stand_in.down());
}

TEST_F(DocsAssistant, OfflineRequestsWaitInTheOutboxAndAreSentWhenTheServiceIsBack) {
  start_offline_worker();
  ASSERT_TRUE(stand_in.down());
  const std::string label = open_on_local_page();
  ASSERT_FALSE(label.empty());
  ASSERT_TRUE(open_panel(label,
                         "AI features are available when connected to Velbora. Spelling, the Nepali "
                         "dictionary and templates work offline."));

  // Lower case on purpose: with no status from the service, the button carries the bare action
  // name. After the service returns, the same action is listed as "Draft" further down.
  ASSERT_TRUE(click(label, "draft"));
  ASSERT_TRUE(eval(label,
                   "document.querySelector('#vb-ai textarea').value = 'A letter to the ward office';"
                   "return 0;")
                  .is_number());
  ASSERT_TRUE(click(label, "Continue"));
  ASSERT_TRUE(
      shows(label, "#vb-ai .vb-ai-preview > p:not(.vb-ai-small)",
            "You are offline. The request is kept (encrypted) on this computer and sent when Velbora is "
            "reachable."));
  ASSERT_TRUE(click(label, "Queue for when connected"));
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Queued. It will run when you are connected."; }))
      << toast(label);
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-queued li span", "draft \u00b7 waiting for a connection"));
  // Asks the relay itself, so the check covers what is stored and not just what the panel draws.
  const json queued = json::parse(doc_ai(label, "queued", "{}"));
  ASSERT_EQ(queued["items"].size(), 1u) << queued.dump();
  const json item = queued["items"][0];
  EXPECT_EQ(
      item["body"],
      json::parse(R"({"action":"draft","lang":"en","prompt":"A letter to the ward office","text":""})"));
  EXPECT_EQ(item.value("kind", ""), "ai");
  // The request's body names no document, so this name was added on the way into or out of the
  // outbox.
  EXPECT_EQ(item.value("doc", ""), "Untitled.docx");
  // A take that is not a text takes nothing.
  EXPECT_EQ(json::parse(doc_ai(label, "queued", "{take: 5}"))["items"].size(), 1u);

  // The service comes back: the worker sends the request and says so.
  const long since = stand_in.last_seq();
  ASSERT_TRUE(stand_in.up());
  // The service must be up before this check is requested, since it is what tells the worker that
  // sending is possible again.
  offline::request_session_check(app());
  auto run = stand_in.wait_for_request(is("POST", "/v1/docs-ai/run"), 90s, since);
  ASSERT_TRUE(run);
  // Both title and text are compared, so another notification shown meanwhile is not mistaken for
  // this one.
  auto note = test::wait_for_notification(
      [](const json& n) {
        return n.value("summary", "") == "Velbora Assistant" &&
               n.value("body", "") == "Your queued request for Untitled.docx is ready.";
      },
      30s);
  EXPECT_TRUE(note);

  // The panel shows the answer and takes it out of the outbox.
  ASSERT_TRUE(click(label, "Check again"));
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-queued li span", "Draft \u00b7 ready", 30s))
      << text_of(label, "#vb-ai .vb-ai-queued");
  ASSERT_TRUE(click(label, "Show"));
  ASSERT_TRUE(shows(label, "#vb-ai .vb-ai-answer", "draft: A letter to the ward office"));
  // Showing the answer removed the item. Without that, the same result would be offered again at
  // the next check.
  EXPECT_EQ(json::parse(doc_ai(label, "queued", "{}"))["items"], json::array());
}

TEST_F(DocsAssistant, TheOutboxTakesTwentyRequestsAndThePanelSaysWhenItIsFull) {
  start_offline_worker();
  ASSERT_TRUE(stand_in.down());
  const std::string label = open_on_local_page();
  ASSERT_FALSE(label.empty());
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    auto answer = json::parse(
        doc_ai(label, "queue", "{action: 'grammar', text: 't" + std::to_string(i) + "'}"), nullptr, false);
    ASSERT_EQ(answer.value("__status", 0), 202) << answer.dump();
    ASSERT_EQ(answer.value("ok", false), true);
    // The id in the 202 answer is the one a later take needs, so all twenty are kept for emptying
    // the outbox at the end.
    ids.push_back(answer.value("queued", ""));
  }
  // Requests t0 to t19 fill the outbox, so this one is the twenty-first. It is refused with a
  // rejection, not with a status object, and the panel later shows the same sentence without the
  // "error: " prefix.
  EXPECT_EQ(doc_ai(label, "queue", "{action: 'grammar', text: 'one more'}"),
            "error: Too many queued requests.");

  ASSERT_TRUE(open_panel(label,
                         "AI features are available when connected to Velbora. Spelling, the Nepali "
                         "dictionary and templates work offline."));
  ASSERT_TRUE(click(label, "draft"));
  ASSERT_TRUE(eval(label, "document.querySelector('#vb-ai textarea').value = 'x'; return 0;").is_number());
  ASSERT_TRUE(click(label, "Continue"));
  ASSERT_TRUE(click(label, "Queue for when connected"));
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Too many queued requests."; })) << toast(label);

  // Each take removes the item with that id, and the replies are not needed. The empty list
  // afterwards shows that the twenty ids covered everything, so the request refused in the panel
  // was not stored either.
  for (const auto& id : ids) (void)doc_ai(label, "queued", "{take: " + json(id).dump() + "}");
  EXPECT_EQ(json::parse(doc_ai(label, "queued", "{}"))["items"], json::array());
}

}  // namespace
}  // namespace vb::docs
