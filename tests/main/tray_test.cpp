// The tray as the test desktop's StatusNotifier host sees it: the whole menu
// item for item, clicks on its entries and their effects, the left click,
// the badge tooltip, and the order in which menu ids find their owner.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "main/app_config.h"
#include "main/app_windows.h"
#include "main/badge.h"
#include "main/desktop_settings.h"
#include "main/shared.h"
#include "main/tray.h"
#include "main/tray_menu.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/threads.h"
#include "support/main_loop_wait.h"
#include "support/notifications.h"
#include "support/page_script.h"
#include "support/stand_in.h"
#include "support/tray.h"
#include "menu_expectation.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using vb::platform::App;

// Drives the real tray code in this process and checks it from the host's side, over the session
// bus. One App, its managed state and one tray item are created on first use and shared by the
// tests, so check marks, the main window and the badge counts carry over from one test to the
// next. A click goes from the host helper to the menu handler and on to a window, a setting or a
// registered owner; the effect is then read back from the menu, the window's address or stored
// state. Since clicks take effect through the main loop, most results are awaited, not read at
// once.
const std::string kService = vb::test::StandIn::origin();

// Builds the App once, on the first call, and never deletes it, so references to its state stay
// valid to the end of the process. Everything the tests fetch with state<>() is managed here
// before the App is handed out.
App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.traytest"});
    a->attach();
    vb::platform::mark_main_thread();
    a->set_asset_resolver(vb::app_config::asset_resolver());
    a->manage(std::make_shared<vb::Shared>());
    // The "--autostart" argument given here is the one ClicksReachTheirActions looks for in the
    // written login entry.
    a->manage(std::make_shared<vb::platform::Autostart>("com.velbora.desktop.traytest", "Velbora", "/usr/bin/velbora",
                                                        std::vector<std::string>{"--autostart"}));
    return a;
  }();
  return *a;
}

vb::Shared& shared() { return app().state<vb::Shared>(); }

// Creates the tray on the first call and remembers the item's name, so repeated calls do not
// create a second tray. If no item appears the name stays empty, which is why the tests first
// assert that it is not.
std::string item() {
  static std::string name = [] {
    EXPECT_TRUE(vb::create_tray(app()));
    return vb::test::wait_for_tray_item().value_or("");
  }();
  return name;
}

// A failed read is recorded as a test failure here and yields a null value, so callers need no
// error path of their own.
json menu() {
  auto m = vb::test::tray_menu(item());
  EXPECT_TRUE(m) << m.error();
  return m ? *m : json();
}

// The top-level entry with this label.
json entry(const std::string& label) {
  const json m = menu();
  for (const auto& c : m["children"])
    if (c["properties"].value("label", "") == label) return c;
  return json();
}

// An item without a "toggle-state" reads as -1 and so counts as unchecked; only the value 1 means
// checked.
bool checked(const std::string& label) { return entry(label)["properties"].value("toggle-state", -1) == 1; }

// The main window's document at `address` has finished loading: a click
// that routes the page is then taken by that document, not by one that is
// about to be replaced.
bool main_page_loaded(const std::string& address) {
  return vb::test::wait_until(
      [&] {
        // Address and load state come from one evaluation, so both describe the same document.
        // While the state is "loading" or "interactive", or the call fails, the comparison is
        // false and the wait goes on.
        auto r = vb::test::call_page_function(app().web_view("main"),
                                              "return location.href + ' ' + document.readyState;", 5s);
        return r && *r == address + " complete";
      },
      30s);
}

// Only the first call loads the home page. Later callers get the window at whatever address the
// previous test left it, so a test that needs a certain page must go there itself. It returns void
// because the ASSERT macros require that.
void open_main() {
  if (app().has_window("main")) return;
  vb::test::StandIn stand_in;
  // One prefix route answers for /next/home and for the other /next/ addresses that the navigation
  // items open.
  ASSERT_TRUE(stand_in.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                  {"headers", {{"content-type", "text/html"}}},
                                  {"body", "<html><body>service</body></html>"}}));
  vb::AppWindowBuilder b = vb::build_app_window(app(), "main", kService + "/next/home");
  ASSERT_TRUE(b.build(app()));
  ASSERT_TRUE(vb::test::wait_until([&] { return app().view_url("main") == kService + "/next/home"; }, 30s));
  ASSERT_TRUE(main_page_loaded(kService + "/next/home"));
}

// Expects the untouched defaults, so it has to run before ClicksReachTheirActions, which leaves
// the expense shortcut switched off. GoogleTest keeps the order of declaration unless told to
// shuffle.
TEST(Tray, MenuItemForItem) {
  ASSERT_FALSE(item().empty());
  const json m = menu();
  tray_expectation::expect_menu(m);
  // Initial check marks: no login entry, the settings' defaults.
  EXPECT_FALSE(checked("Start at login"));
  EXPECT_FALSE(checked("Quick compose shortcut (Ctrl+Alt+N)"));
  EXPECT_TRUE(checked("Quick expense shortcut (Ctrl+Shift+E)"));

  auto props = vb::test::tray_properties(item());
  ASSERT_TRUE(props);
  // A StatusNotifierItem tooltip is a structure of icon name, pixmaps, title and text, so index 2
  // is the title.
  EXPECT_EQ((*props)["ToolTip"][2], "Velbora");
  // With this property false a host reports a left click as an activation and does not just open
  // the menu; LeftClickTogglesMainWindow depends on that.
  EXPECT_EQ((*props)["ItemIsMenu"], false);
  EXPECT_FALSE((*props)["IconPixmap"].empty());
}

// The launcher-entry counts the program announces on the session bus.
struct LauncherCounts {
  // Filled by the signal callback, which GLib runs from the main loop. New entries therefore
  // appear only while a test lets the loop run.
  std::vector<std::pair<bool, std::int64_t>> seen;  // visible, count
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Initialised after the bus, which it uses, so the order of these members matters. The callback
  // receives the address of this object, which must stay in place while the subscription lasts.
  guint sub = g_dbus_connection_signal_subscribe(
      bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer self) {
        const char* uri = nullptr;
        GVariant* props = nullptr;
        // "&s" lends a pointer into the parameters, while "@a{sv}" hands over a reference of its
        // own; that is why only the dictionary is released below.
        g_variant_get(params, "(&s@a{sv})", &uri, &props);
        gboolean visible = FALSE;
        gint64 count = 0;
        // A lookup leaves its target untouched when the key is missing or has another type, so
        // such a signal is recorded as hidden with count 0.
        g_variant_lookup(props, "count-visible", "b", &visible);
        g_variant_lookup(props, "count", "x", &count);
        g_variant_unref(props);
        static_cast<LauncherCounts*>(self)->seen.emplace_back(visible, count);
      },
      this, nullptr);
  // Unsubscribes before giving up the connection, since the subscription id means something only
  // on that connection.
  ~LauncherCounts() {
    g_dbus_connection_signal_unsubscribe(bus, sub);
    g_object_unref(bus);
  }
};

TEST(Tray, BadgeAndTooltip) {
  ASSERT_FALSE(item().empty());
  open_main();
  LauncherCounts counts;
  // The tooltip shows the raw counts and drops a side that is zero, while the badge shows the sum,
  // limited to 99999: 2 and 5 give 7, but 99999 and 99999 would give 199998 and are announced as
  // 99999. The row of zeros hides the badge and, being last, leaves the tray with its plain
  // tooltip.
  struct Case {
    std::uint32_t chat, mail;
    std::string tooltip;
    std::pair<bool, std::int64_t> badge;
  } cases[] = {
      {3, 0, "Velbora - 3 chat unread", {true, 3}},
      {0, 4, "Velbora - 4 mail unread", {true, 4}},
      {2, 5, "Velbora - 2 chat, 5 mail unread", {true, 7}},
      {99999, 99999, "Velbora - 99999 chat, 99999 mail unread", {true, 99999}},
      {0, 0, "Velbora", {false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tooltip);
    shared().badge_chat = c.chat;
    shared().badge_mail = c.mail;
    // Taken before the update, so the wait below needs a newly announced count and cannot be
    // satisfied by the one from the previous row.
    const std::size_t before = counts.seen.size();
    vb::update_badge(app());
    auto props = vb::test::tray_properties(item());
    ASSERT_TRUE(props);
    EXPECT_EQ((*props)["ToolTip"][2], c.tooltip);
    ASSERT_TRUE(vb::test::wait_until([&] { return counts.seen.size() > before; }));
    EXPECT_EQ(counts.seen.back(), c.badge);
  }
}

TEST(Tray, ClicksReachTheirActions) {
  ASSERT_FALSE(item().empty());
  open_main();

  // Navigation items.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"Home", "/next/home"}, {"Chat", "/next/chat"}, {"Mail", "/next/mail"},
      {"Workspace", "/next/workspace"}, {"Notes", "/next/notes"}, {"Quick compose", "/next/notes?new=1"},
  };
  for (const auto& [label, route] : routes) {
    ASSERT_TRUE(vb::test::tray_click(item(), label));
    const std::string want = kService + route;
    EXPECT_TRUE(vb::test::wait_until([&] { return app().view_url("main") == want; }, 30s))
        << label << " shows " << app().view_url("main").value_or("");
    EXPECT_TRUE(main_page_loaded(want)) << label;
  }

  // Start at login writes the login entry with "--autostart" and checks the item.
  auto& login = app().state<vb::platform::Autostart>();
  ASSERT_TRUE(vb::test::tray_click(item(), "Start at login"));
  ASSERT_TRUE(vb::test::wait_until([&] { return checked("Start at login"); }));
  EXPECT_TRUE(login.is_enabled());
  // Read while the entry is still enabled; the second click below switches it off again.
  std::ifstream entry_file(login.entry_path());
  std::string text((std::istreambuf_iterator<char>(entry_file)), {});
  EXPECT_NE(text.find("--autostart"), std::string::npos) << text;
  ASSERT_TRUE(vb::test::tray_click(item(), "Start at login"));
  ASSERT_TRUE(vb::test::wait_until([&] { return !checked("Start at login"); }));
  EXPECT_FALSE(login.is_enabled());

  // Quick expense shortcut: off and on again, written to the settings file.
  ASSERT_TRUE(vb::test::tray_click(item(), "Quick expense shortcut (Ctrl+Shift+E)"));
  ASSERT_TRUE(vb::test::wait_until([&] { return !checked("Quick expense shortcut (Ctrl+Shift+E)"); }));
  EXPECT_FALSE(vb::load_desktop_settings().quick_expense_shortcut);
  ASSERT_TRUE(vb::test::tray_click(item(), "Quick expense shortcut (Ctrl+Shift+E)"));
  ASSERT_TRUE(vb::test::wait_until([&] { return checked("Quick expense shortcut (Ctrl+Shift+E)"); }));
  EXPECT_TRUE(vb::load_desktop_settings().quick_expense_shortcut);
  ASSERT_TRUE(vb::test::tray_click(item(), "Quick expense shortcut (Ctrl+Shift+E)"));  // leave it free

  // The main page is not on the service: the LumoNumber is unavailable and no
  // request is recorded.
  app().load_url("main", "vbapp://localhost/index.html");
  // The last navigation click left the window at /next/notes?new=1, so any other address shows
  // that the load has taken effect. Only then may the LumoNumber item be clicked.
  ASSERT_TRUE(
      vb::test::wait_until([&] { return app().view_url("main") != kService + "/next/notes?new=1"; }, 30s));
  ASSERT_TRUE(vb::test::tray_click(item(), "My LumoNumber (copy)"));
  auto note = vb::test::wait_for_notification([](const json& n) { return n["summary"] == "LumoNumber unavailable"; });
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)["body"], "Open Velbora and sign in first.");
  // If the state cannot be reached, the fallback is true and the check fails, so an unanswered
  // question does not pass for "no request".
  EXPECT_FALSE(shared().lumo_request.try_with([](auto& t) { return t.has_value(); }).value_or(true));

  // Status items change only through their operations.
  vb::set_docs_sync_label(app(), "2 waiting");
  vb::set_update_item_text(app(), "1.4.0");
  // Both fallbacks are the opposite of the expected value, so a missing "enabled" property fails
  // the check here and on the next line.
  EXPECT_EQ(entry("Documents: 2 waiting")["properties"].value("enabled", true), false);
  EXPECT_EQ(entry("Restart to update (1.4.0)")["properties"].value("enabled", false), true);

  // Quit goes to the documents' quit flow once it is there.
  int quits = 0;
  // Counting takes the place of quitting, so the click does not end the test process.
  vb::menu_owners().quit_all = [&](App&) { ++quits; };
  ASSERT_TRUE(vb::test::tray_click(item(), "Quit Velbora"));
  EXPECT_TRUE(vb::test::wait_until([&] { return quits == 1; }));
  // The function refers to the local counter and must not stay registered after this test returns.
  vb::menu_owners().quit_all = nullptr;
}

TEST(Tray, LeftClickTogglesMainWindow) {
  ASSERT_FALSE(item().empty());
  open_main();
  // Makes the starting state known, because the window may come from an earlier test. The two
  // activations then have to hide it and show it again.
  app().show("main");
  ASSERT_TRUE(vb::test::wait_until([&] { return app().is_visible("main") == true; }));
  ASSERT_TRUE(vb::test::tray_activate(item()));
  EXPECT_TRUE(vb::test::wait_until([&] { return app().is_visible("main") == false; }));
  ASSERT_TRUE(vb::test::tray_activate(item()));
  EXPECT_TRUE(vb::test::wait_until([&] { return app().is_visible("main") == true; }));
}

TEST(Tray, MenuIdOwners) {
  ASSERT_FALSE(item().empty());
  std::vector<std::string> seen;
  auto& owners = vb::menu_owners();
  // This owner would claim every id, yet the expected list holds only "win:tray" for it: ids with
  // other prefixes are not offered to it.
  owners.window = [&](App&, const std::string& id) { seen.push_back("win " + id); return true; };
  owners.browser = [&](App&, const std::string& id) {
    if (id.rfind("br:", 0) != 0) return false;
    seen.push_back("br " + id);
    return true;
  };
  // Declines what it is offered. "doc:quit" must still not fall through to the tray's own ids,
  // which the single quit counted below proves.
  owners.document = [&](App&, const std::string& id) { seen.push_back("doc " + id); return false; };
  int quits = 0;
  owners.quit_all = [&](App&) { ++quits; };
  // "qui" and "a_very_long_id_quit" must do nothing: a tray id has to match as a whole, neither as
  // a beginning nor as an ending.
  for (const char* id : {"win:tray", "br:new_private", "doc:quit", "doc:x", "qui", "quit", "a_very_long_id_quit"})
    vb::handle_menu_event(app(), id);
  EXPECT_EQ(seen, (std::vector<std::string>{"win win:tray", "br br:new_private", "doc doc:quit", "doc doc:x"}));
  EXPECT_EQ(quits, 1);  // "doc:quit" never reaches the tray table
  // The owners hold references to this test's locals, so all of them are removed before the test
  // ends.
  owners = vb::MenuOwners{};

  // Submenu contents come and go as a whole.
  auto windows = vb::tray_entry("win:tray");
  ASSERT_TRUE(windows);
  vb::tray_set_children(*windows, {{"win:doc-1", "Document: my_notes.docx"}, {"win:browser-1", "Private window"}});
  json sub = entry("Open windows");
  // Asserted, not just expected, because the lines below index into the two children.
  ASSERT_EQ(sub["children"].size(), 2u);
  EXPECT_EQ(sub["children"][1]["properties"]["label"], "Private window");
  // A host shows a doubled underscore as one; a single one would vanish.
  EXPECT_EQ(sub["children"][0]["properties"]["label"], "Document: my__notes.docx");
  vb::tray_set_children(*windows, {});
  EXPECT_TRUE(entry("Open windows")["children"].empty());
}

}  // namespace
