// The document menu bar inside real document windows on the test desktop:
// the tabs preference followed by every open menu and the settings file,
// "Open Recent" items, and Ctrl+S pressed on the keyboard (XTest) reaching
// the editor exactly once.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include "doc_page_fixture.h"
#include "documents/doc_menu.h"
#include "documents/doc_menu_rules.h"
#include "documents/doc_saving.h"
#include "documents/recent_app.h"
#include "main/desktop_settings.h"
#include "main/tray_menu.h"
#include "platform/dirs.h"
#include "platform/json_strict.h"
#include "shell/menu_owners.h"
#include "support/temp_files.h"

namespace vb::docs {
using platform::App;

// Built on the first call and kept until the process ends, so the tests here share one application
// with its managed state. A test that depends on a preference or a list has to set it first.
App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.docmenutest"});
    a->attach();
    platform::mark_main_thread();
    a->set_asset_resolver(app_config::asset_resolver());
    a->manage(std::make_shared<Shared>());
    a->manage(std::make_shared<Docs>());
    a->manage(std::make_shared<platform::Autostart>("com.velbora.desktop.docmenutest", "Velbora", "/usr/bin/velbora",
                                                    std::vector<std::string>{"--autostart"}));
    // Calls from pages pass through the program's own command_allowed with the window, webview and
    // URL they came from, so a command it refuses is refused in these tests too.
    a->set_command_check([](const ipc::Invocation& inv) {
      return command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(invoke_handler);
    a->on_window_event([a](const std::string& window, platform::WindowEvent& event) {
      handle_window_event(*a, window, event);
    });
    a->on_menu_event([a](const std::string& id) { handle_menu_event(*a, id); });
    set_async_runner([](std::function<void()> f) { platform::spawn_task(std::move(f)); });
    install_app_commands(*a);
    return a;
  }();
  return *a;
}

namespace {

// Holds its own X connection, apart from GTK's. The connection is null when no display can be
// opened and neither method checks for that, so a test must check d before using them.
struct Keyboard {
  Display* d = XOpenDisplay(nullptr);
  ~Keyboard() {
    if (d) XCloseDisplay(d);
  }
  // Keys go down in the given order and up in reverse: Control down, s down, s up, Control up.
  // Control is therefore still held while s is struck. XSync returns only after the server has
  // processed the events.
  void tap(std::vector<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
    XSync(d, False);
  }
  void focus(GtkWindow* w) {
    // The window must be realized to have an X id, and viewable, or the server answers the focus
    // request with an error.
    XSetInputFocus(d, gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w))), RevertToParent, CurrentTime);
    XSync(d, False);
  }
};

class DocsMenu : public DocsPageScript {
 protected:
  void SetUp() override {
    DocsPageScript::SetUp();
    install_saving_commands(app());
  }
  // Reads the file afresh on each call, so it can be polled. A missing path, file or parse gives
  // false for either value of on.
  bool settings_say_tabs(bool on) {
    auto path = desktop_settings_path();
    if (!path) return false;
    gchar* text = nullptr;
    if (!g_file_get_contents(path->c_str(), &text, nullptr, nullptr)) return false;
    auto parsed = parse_json_strict(text);
    g_free(text);
    // The default is the opposite of what is asked, so a file without "doc_tabs" matches neither
    // true nor false.
    return parsed && parsed->value("doc_tabs", !on) == on;
  }
};

TEST_F(DocsMenu, TabsToggleFollowsEveryOpenMenuAndTheSettings) {
  docs().prefer_tabs = false;
  const std::string a = open_new(), b = open_new();
  ASSERT_TRUE(app().has_menu_bar(a));
  ASSERT_TRUE(app().has_menu_bar(b));
  EXPECT_EQ(app().menu_checked(a, kPreferTabsId), false);

  // Chosen in the first window's menu, as a click would.
  ASSERT_TRUE(app().activate_menu_item(a, kPreferTabsId));
  // Once the flag has changed, both menus must already agree, so they are checked without a wait.
  // The settings file gets a wait of its own.
  ASSERT_TRUE(test::wait_until([] { return docs().prefer_tabs.load(); }));
  EXPECT_EQ(app().menu_checked(a, kPreferTabsId), true);
  EXPECT_EQ(app().menu_checked(b, kPreferTabsId), true);
  EXPECT_TRUE(test::wait_until([&] { return settings_say_tabs(true); }));
  // Documents already open stay where they are.
  EXPECT_TRUE(app().has_window(a));
  EXPECT_TRUE(app().has_window(b));

  // Switched off from the other window, which shows that the change travels in both directions.
  ASSERT_TRUE(app().activate_menu_item(b, kPreferTabsId));
  ASSERT_TRUE(test::wait_until([] { return !docs().prefer_tabs.load(); }));
  EXPECT_EQ(app().menu_checked(a, kPreferTabsId), false);
  EXPECT_EQ(app().menu_checked(b, kPreferTabsId), false);
  EXPECT_TRUE(test::wait_until([&] { return settings_say_tabs(false); }));
}

TEST_F(DocsMenu, RecentItemsOpenTheEntryOfTheCurrentList) {
  test::TempDir dir;
  const std::string older = dir.at("older.docx"), newer = dir.at("newer.docx");
  test::write_text(older, "PK");
  test::write_text(newer, "PK");
  docs().recent_documents.with([&](RecentList& l) { l = {newer, older}; });
  // Runs the action at once in place of the session check, so opening a file here needs no
  // session.
  docs_services().run_after_session_check = [](App& a, std::function<void(App&)> action) { action(a); };
  // Lists the paths of windows that hold a local file; windows with another kind of target are
  // passed over.
  auto opened = [] {
    std::vector<std::string> out;
    docs().windows.with([&](auto& w) {
      for (auto& [label, d] : w)
        if (auto* t = std::get_if<LocalTarget>(&d.target)) out.push_back(t->path);
    });
    return out;
  };
  // With two entries, "2" is past the end and "-1" is no index, yet both ids count as handled.
  // "+1" is index 1, the older file.
  EXPECT_TRUE(on_doc_menu(app(), "doc:recent:2"));
  EXPECT_TRUE(on_doc_menu(app(), "doc:recent:-1"));
  EXPECT_TRUE(on_doc_menu(app(), "doc:recent:+1"));
  ASSERT_TRUE(test::wait_until([&] { return !opened().empty(); }));
  // The exact match also proves that the two bad ids before it opened nothing.
  EXPECT_EQ(opened(), std::vector<std::string>{older});
  // Without the "doc:" prefix the id is not taken, and the call returns false.
  EXPECT_FALSE(on_doc_menu(app(), "recent:0"));
}

TEST_F(DocsMenu, CtrlSReachesTheEditorOnce) {
  add_file(kOfficeId, "Plan.docx", "hello", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  ASSERT_TRUE(editor_js(label, "ed.type(' more'); return 0;"));
  Keyboard kb;
  ASSERT_TRUE(kb.d);
  // XTest keys go to whichever window holds the X focus, so the test waits until the application
  // sees the focus before it moves it on to the web view inside.
  kb.focus(app().gtk_window(label));
  ASSERT_TRUE(test::wait_until([&] { return app().is_focused(label).value_or(false); }));
  focus_doc_window(app(), label);
  gtk_widget_grab_focus(GTK_WIDGET(app().web_view(label)));

  kb.tap({XK_Control_L, XK_s});
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Action_Save").size() == 1; }, 30s));
  ASSERT_TRUE(editor_js(label, "ed.type(' again'); return 0;"));
  kb.tap({XK_Control_L, XK_s});
  // Waits for at least two, so a surplus save does not stall the wait but fails the exact count
  // below. That count is taken after the "Saved" toast, which leaves a duplicate time to arrive.
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Action_Save").size() >= 2; }, 30s));
  // A second way in would have sent the page's own save as well.
  ASSERT_TRUE(test::wait_until([&] { return toast(label).starts_with("Saved"); }, 30s)) << toast(label);
  EXPECT_EQ(heard(label, "Action_Save").size(), 2u);
  const auto asked = commands->all();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "save"), 0);
}

}  // namespace
}  // namespace vb::docs
