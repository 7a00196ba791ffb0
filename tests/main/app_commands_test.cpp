// The application commands driven by pages of the stand-in service in the
// real main and quick windows, through the real permission table and
// dispatcher: answers, refusals, the badge counts, the clipboard, routing
// the main window from the quick window, and printing.
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

#include "documents/docs_state.h"
#include "main/app_commands.h"
#include "main/app_config.h"
#include "main/app_windows.h"
#include "main/documents_wiring.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"
#include "main/setup.h"
#include "main/shared.h"
#include "main/window_events.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/desktop_services.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"
#include "support/main_loop_wait.h"
#include "support/notifications.h"
#include "support/page_script.h"
#include "support/stand_in.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using vb::platform::App;

const std::string kService = vb::test::StandIn::origin();

// The one App for the whole test program, built on the first call and never deleted. It is
// attached and the current thread is marked as the main one before states, checks and commands are
// added, so the first call must come from the thread that runs the GTK loop. States and windows
// outlive a single test, so a test that depends on a state has to set it first.
App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.commandstest"});
    a->attach();
    vb::platform::mark_main_thread();
    a->set_asset_resolver(vb::app_config::asset_resolver());
    a->manage(std::make_shared<vb::Shared>());
    a->manage(std::make_shared<vb::Docs>());
    a->manage(std::make_shared<vb::platform::Autostart>("com.velbora.desktop.commandstest", "Velbora",
                                                        "/usr/bin/velbora", std::vector<std::string>{"--autostart"}));
    // Judges each call by command name, window label, webview label and page address together; the
    // refusals tested below come from this table or from the command itself.
    a->set_command_check([](const vb::ipc::Invocation& inv) {
      return vb::command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(vb::invoke_handler);
    vb::set_async_runner([](std::function<void()> f) { vb::platform::spawn_task(std::move(f)); });
    vb::install_app_commands(*a);
    vb::install_documents(*a);
    vb::connect_offline_hooks();
    a->on_window_event([a](const std::string& w, vb::platform::WindowEvent& e) { vb::handle_window_event(*a, w, e); });
    return a;
  }();
  return *a;
}

vb::Shared& shared() { return app().state<vb::Shared>(); }

bool page_ready(const std::string& view);

// Replaces a window of the same label, so a test starts on a new page. A matching address alone is
// not enough: it can be reported before the page's scripts have run, so page_ready has the last
// word. A redirect to another address runs into the 30 s limit and is reported with the address
// actually shown.
bool open(const std::string& label, const std::string& url) {
  if (app().has_window(label)) app().destroy(label);
  vb::AppWindowBuilder b = vb::build_app_window(app(), label, url);
  b.window.title = "Velbora";
  if (!b.build(app())) return false;
  const bool loaded = vb::test::wait_until([&] { return app().view_url(label) == url; }, 30s);
  if (!loaded) ADD_FAILURE() << label << " shows " << app().view_url(label).value_or("(nothing)") << ", not " << url;
  return loaded && page_ready(label);
}

// Runs `body` as an async function in the page; its value.
json js(const std::string& view, const std::string& body) {
  // A failed script becomes a JSON string rather than an exception. It then shows up as a readable
  // mismatch in EXPECT_EQ, and page_ready's comparison with true simply fails and is tried again.
  auto r = vb::test::call_page_function(app().web_view(view), body, 30s);
  return r ? *r : json("script failed: " + r.error());
}

// The committed page has run its document-start scripts.
bool page_ready(const std::string& view) {
  // Asks for both conditions because a call made before the IPC object exists would fail in the
  // page, whatever the command does.
  return vb::test::wait_until(
      [&] {
        return js(view,
                  "return document.readyState === 'complete' && typeof window.__VELBORA_IPC__ === "
                  "'object';") == true;
      },
      30s);
}

// Runs the command from the page; its value, or "error: " and the rejection.
json call(const std::string& view, const std::string& command, const json& args = json::object()) {
  // Command and arguments are pasted in as dumped JSON, which is also valid JavaScript, so quotes
  // in an argument cannot break the script. hide_quick without arguments runs invoke("hide_quick",
  // {}). A rejection is caught in the page, since otherwise js would report it as a failed script.
  return js(view, "try { return await window.__VELBORA_IPC__.invoke(" + json(command).dump() + ", " + args.dump() +
                      "); } catch (e) { return 'error: ' + String(e); }");
}

// The expected value of a refused call. Its prefix must stay the same as the one in call's catch
// branch.
json error(const std::string& text) { return "error: " + text; }

class AppCommands : public ::testing::Test {
 protected:
  // Routes are set once for the suite. The prefix route answers any path below /next/ with the
  // same small page, so addresses such as /next/mail or /next/chat/room-7 load without routes of
  // their own.
  static void SetUpTestSuite() {
    vb::test::StandIn stand_in;
    ASSERT_TRUE(stand_in.clear());
    ASSERT_TRUE(stand_in.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                    {"headers", {{"content-type", "text/html"}}},
                                    {"body", "<html><body>service</body></html>"}}));
    // The start page waits on its probe, so it stays the shown page.
    ASSERT_TRUE(stand_in.set_route({{"path", "/desktop/latest.json"}, {"action", "hang"}}));
  }
  // Both windows are rebuilt before each test, because tests leave them hidden or on other pages.
  void SetUp() override {
    ASSERT_TRUE(open("main", kService + "/next/home"));
    ASSERT_TRUE(open("quick", kService + "/next/quick/expense"));
  }
};

TEST_F(AppCommands, DesktopInfoFromBothWindows) {
  // Compared as an array, so the order of the names counts as well as their presence.
  const json want_features = {"notify-click", "mail-badge", "mailto", "print", "quick-expense",
                              "lumonumber",   "downloads",  "doc-windows", "browser"};
  auto& autostart = app().state<vb::platform::Autostart>();
  // An entry left by an earlier run would make the first answers report true.
  ASSERT_TRUE(autostart.disable());
  for (const char* view : {"main", "quick"}) {
    json info = call(view, "desktop_info");
    ASSERT_TRUE(info.is_object()) << info;
    EXPECT_EQ(info["app"], "Velbora");
    EXPECT_EQ(info["version"], "1.4.3");
    EXPECT_EQ(info["platform"], "linux");
    EXPECT_EQ(info["keychain"], true);
    EXPECT_EQ(info["autostart"], false);
    EXPECT_EQ(info["features"], want_features);
    // A record of a declared shape: its members come in their declared order.
    EXPECT_EQ(js(view, "return Object.keys(await window.__VELBORA_IPC__.invoke('desktop_info', {}));"),
              json::parse(R"(["app","version","platform","keychain","autostart","features"])"));
  }
  // The second answer must follow the change at once, so the command may not keep a value from its
  // first call. Disabling again leaves no autostart entry behind.
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(call("main", "desktop_info")["autostart"], true);
  ASSERT_TRUE(autostart.disable());
}

// Two refusals with different texts are told apart here: the permission table names the command
// and the ACL, while a call that has the right window but the wrong page gets a plain "forbidden".
TEST_F(AppCommands, WrongWindowsAndOwnPagesAreRefused) {
  // Commands of the other window are refused by the permission table.
  EXPECT_EQ(call("main", "open_in_main", {{"path", "/next/mail"}}),
            error("Command open_in_main not allowed by ACL"));
  EXPECT_EQ(call("main", "hide_quick"), error("Command hide_quick not allowed by ACL"));
  EXPECT_EQ(call("quick", "set_badge_count", {{"count", 1}}), error("Command set_badge_count not allowed by ACL"));
  // The program's own start page in the main window is no page of the service.
  ASSERT_TRUE(open("main", std::string(vb::kStartPageUrl)));
  for (const char* command : {"desktop_info", "print_page"}) EXPECT_EQ(call("main", command), error("forbidden"));
  EXPECT_EQ(call("main", "set_badge_count", {{"count", 4}}), error("forbidden"));
  EXPECT_EQ(call("main", "open_external", {{"url", "https://example.org/"}}), error("forbidden"));
}

TEST_F(AppCommands, BadgeCounts) {
  // The counts live in the shared state and would otherwise carry over from another test.
  shared().badge_chat = 0;
  shared().badge_mail = 0;
  EXPECT_EQ(call("main", "set_badge_part", {{"source", "chat"}, {"count", 250000}}), nullptr);
  // Counts are capped rather than refused: 250000 is answered with null and stored as 99999.
  EXPECT_EQ(shared().badge_chat.load(), 99999u);
  EXPECT_EQ(call("main", "set_badge_part", {{"source", "mail"}, {"count", 3}}), nullptr);
  // Source names are matched with their case, so "Chat" is not "chat".
  EXPECT_EQ(call("main", "set_badge_part", {{"source", "Chat"}, {"count", 1}}), error("unknown source"));
  // The command without a source sets the chat count and leaves mail alone: chat goes from 99999
  // to 5 and mail stays 3.
  EXPECT_EQ(call("main", "set_badge_count", {{"count", 5}}), nullptr);
  EXPECT_EQ(shared().badge_chat.load(), 5u);
  EXPECT_EQ(shared().badge_mail.load(), 3u);
}

TEST_F(AppCommands, LumoNumberReachesTheClipboardOnlyWhenAskedInTime) {
  // Plants a request made the given time ago: 0s is fresh, 15s is one the command must treat as
  // expired. The steady clock keeps changes of the wall clock out of the result.
  auto request = [](std::chrono::steady_clock::duration age) {
    shared().lumo_request.with([&](auto& r) { r = std::chrono::steady_clock::now() - age; });
  };
  auto clipboard = [] { return vb::platform::clipboard_get_text().value_or("(empty)"); };
  vb::platform::clipboard_set_text("before");
  shared().lumo_request.with([](auto& r) { r.reset(); });
  EXPECT_EQ(call("main", "report_lumo_number", {{"display", "98-4123-5567"}}), error("not requested"));

  request(0s);
  // Blanks around the number are trimmed before it is copied.
  EXPECT_EQ(call("main", "report_lumo_number", {{"display", "  98-4123-5567  "}}), nullptr);
  EXPECT_EQ(clipboard(), "98-4123-5567");
  auto copied = vb::test::wait_for_notification([](const json& n) { return n["summary"] == "LumoNumber copied"; });
  ASSERT_TRUE(copied);
  EXPECT_EQ((*copied)["body"], "98-4123-5567 is on the clipboard.");
  // One report per request.
  EXPECT_EQ(call("main", "report_lumo_number", {{"display", "111111"}}), error("not requested"));

  vb::platform::clipboard_set_text("before");
  // One stale request and two numbers of the wrong form. Each is answered with null, not with an
  // error, so the checks look at the effects: the clipboard keeps "before" and the request is used
  // up even though nothing was copied.
  for (const auto& [age, display] : std::vector<std::pair<std::chrono::seconds, std::string>>{
           {15s, "98-4123-5567"}, {0s, "12345"}, {0s, "+98-4123-5567"}}) {
    request(age);
    EXPECT_EQ(call("main", "report_lumo_number", {{"display", display}}), nullptr) << display;
    EXPECT_EQ(clipboard(), "before") << display;
    EXPECT_FALSE(shared().lumo_request.with([](auto& r) { return r.has_value(); })) << display;
  }
  auto unavailable = vb::test::wait_for_notification([](const json& n) {
    return n["summary"] == "LumoNumber unavailable" && n["body"] == "Sign in to Velbora to see your LumoNumber.";
  });
  EXPECT_TRUE(unavailable);
}

TEST_F(AppCommands, PageNotificationsAreShownAndClicksComeBack) {
  EXPECT_EQ(call("main", "notify_native", {{"id", 7}, {"title", "Ann"}, {"body", "Lunch?"}, {"tag", "chat:room-7"}}),
            nullptr);
  auto shown = vb::test::wait_for_notification([](const json& n) { return n["summary"] == "Ann"; });
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["body"], "Lunch?");
  // The page no longer knows notification 7, so the click's fallback route
  // from the tag takes the main window to the chat.
  ASSERT_TRUE(vb::test::click_notification((*shown)["id"].get<std::uint32_t>()));
  EXPECT_TRUE(
      vb::test::wait_until([] { return app().view_url("main") == kService + "/next/chat/room-7"; }, 30s))
      << app().view_url("main").value_or("(none)");
}

TEST_F(AppCommands, ArgumentChecksOfTheMainWindowCommands) {
  EXPECT_EQ(call("main", "open_external", {{"url", "ftp://example.org/x"}}), error("scheme not allowed"));
  EXPECT_EQ(call("main", "open_external", {{"url", "not a url"}}), error("invalid url"));
  // The prefix has 20 characters, so the address has 4097, one more than 4096. It gets the same
  // text as an address that cannot be parsed.
  EXPECT_EQ(call("main", "open_external", {{"url", "https://example.org/" + std::string(4077, 'a')}}),
            error("invalid url"));
  // Title and body made of white space alone count as empty.
  EXPECT_EQ(call("main", "notify_native", {{"id", 1}, {"title", "  "}, {"body", "\n"}}), error("empty"));
  EXPECT_EQ(call("main", "open_document", {{"kind", "office"}, {"id", "x"}, {"name", std::string(513, 'n')}}),
            error("invalid name"));
}

TEST_F(AppCommands, QuickWindowRoutesTheMainWindowAndHides) {
  // A path must go below /next/, so "/next" itself is refused too. A refusal leaves the quick
  // window open.
  EXPECT_EQ(call("quick", "open_in_main", {{"path", "/next"}}), error("invalid path"));
  EXPECT_EQ(call("quick", "open_in_main", {{"path", "/other/mail"}}), error("invalid path"));
  EXPECT_EQ(app().is_visible("quick"), true);
  EXPECT_EQ(call("quick", "open_in_main", {{"path", "/next/mail"}}), nullptr);
  // Checked without waiting: the window must be hidden by the time the answer arrives, while the
  // main window's navigation may take longer.
  EXPECT_EQ(app().is_visible("quick"), false);
  EXPECT_TRUE(vb::test::wait_until([] { return app().view_url("main") == kService + "/next/mail"; }, 30s))
      << app().view_url("main").value_or("(none)");

  // Shown again so that hide_quick has something to hide.
  app().show("quick");
  ASSERT_TRUE(vb::test::wait_until([] { return app().is_visible("quick") == true; }, 30s));
  EXPECT_EQ(call("quick", "hide_quick"), nullptr);
  EXPECT_EQ(app().is_visible("quick"), false);
}

TEST_F(AppCommands, PrintPageOpensThePrintDialogAfterAnswering) {
  // Cancels the print dialog as soon as it is up.
  static bool dialog_seen = false;
  // The variable is static so that the captureless callback can reach it, and it therefore keeps
  // its value when the test is repeated in one process.
  dialog_seen = false;
  // The timer runs on the main loop every 50 ms and looks for a visible dialog whose type name
  // starts with GtkPrint. Cancelling it lets the test go on without a user and without printing.
  guint watch = g_timeout_add(50, +[](gpointer) -> gboolean {
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) {
      if (GTK_IS_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)) &&
          g_str_has_prefix(G_OBJECT_TYPE_NAME(t->data), "GtkPrint")) {
        dialog_seen = true;
        gtk_dialog_response(GTK_DIALOG(t->data), GTK_RESPONSE_CANCEL);
      }
    }
    // Frees only the list; the windows in it belong to GTK.
    g_list_free(tops);
    return G_SOURCE_CONTINUE;
  }, nullptr);
  EXPECT_EQ(call("main", "print_page"), nullptr);
  EXPECT_TRUE(vb::test::wait_until([] { return dialog_seen; }, 30s));
  // The callback asks to be kept, so without this it would go on cancelling print dialogs in later
  // tests.
  g_source_remove(watch);
}

TEST_F(AppCommands, ClosingTheMainOrQuickWindowOnlyHidesIt) {
  ASSERT_TRUE(open("viewer-3", kService + "/pricing"));
  for (const char* label : {"main", "quick"}) {
    // A window that was hidden from the start would pass the next check without being closed.
    ASSERT_EQ(app().is_visible(label), true) << label;
    app().close(label);
    EXPECT_TRUE(vb::test::wait_until([&] { return app().is_visible(label) == false; }, 30s)) << label;
    EXPECT_TRUE(app().has_window(label)) << label;
  }
  // The counterpart: closing a viewer window really removes it.
  app().close("viewer-3");
  EXPECT_TRUE(vb::test::wait_until([] { return !app().has_window("viewer-3"); }, 30s));
}

TEST_F(AppCommands, ADroppedDocumentPassesTheSessionCheck) {
  // Builds the event by hand and passes it straight to the handler, so no real drag is needed.
  auto drop = [](std::vector<std::string> paths) {
    vb::platform::WindowEvent event;
    event.kind = vb::platform::WindowEvent::Kind::FileDropped;
    event.paths = std::move(paths);
    vb::handle_window_event(app(), "main", event);
  };
  // Images alone are not looked at; an office document goes through the
  // session check, which sends the main window to sign in without a session.
  drop({"/tmp/photo.png", "/tmp/notes.txt"});
  // The document is found beside an image and despite its upper-case extension. The main window
  // shows /next/home, and the sign-in address carries that place as next=%2Fhome, which is /home
  // without the /next part.
  drop({"/tmp/photo.png", "/tmp/plan.DOCX"});
  EXPECT_TRUE(vb::test::wait_until(
      [] { return app().view_url("main") == kService + "/next/signin?next=%2Fhome"; }, 30s))
      << app().view_url("main").value_or("(none)");
}

}  // namespace
