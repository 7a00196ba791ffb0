// Global shortcuts on the test desktop's X server: accelerator parsing, a
// combination held by another X client, key presses delivered through a real
// grab (held keys acting once), and the settings and notices of the tray
// toggle.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/notifications.h"
#include "main/app_config.h"
#include "main/app_windows.h"
#include "main/desktop_settings.h"
#include "main/global_shortcuts.h"
#include "main/shared.h"
#include "platform/app.h"
#include "platform/hotkeys.h"
#include "platform/threads.h"
#include "support/main_loop_wait.h"
#include "support/notifications.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using vb::platform::App;
using vb::platform::Hotkeys;

App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.shortcutstest"});
    a->attach();
    vb::platform::mark_main_thread();
    a->set_asset_resolver(vb::app_config::asset_resolver());
    a->manage(std::make_shared<vb::Shared>());
    vb::install_global_shortcuts(*a);
    return a;
  }();
  return *a;
}

vb::Settings settings() {
  return app().state<vb::Shared>().settings.with([](vb::Settings& s) { return s; });
}

// Another program on the same display.
struct OtherClient {
  Display* d = XOpenDisplay(nullptr);
  ~OtherClient() {
    if (d) XCloseDisplay(d);
  }
  void grab(KeySym sym, unsigned mods) {
    XGrabKey(d, XKeysymToKeycode(d, sym), mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
  }
  void ungrab(KeySym sym, unsigned mods) {
    XUngrabKey(d, XKeysymToKeycode(d, sym), mods, DefaultRootWindow(d));
    XSync(d, False);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
    XSync(d, False);
  }
};

TEST(Shortcuts, AcceleratorParsing) {
  using vb::platform::parse_accelerator;
  auto compose = parse_accelerator("CommandOrControl+Alt+N");
  ASSERT_TRUE(compose);
  EXPECT_EQ(compose->mods, vb::platform::kModControl | vb::platform::kModAlt);
  EXPECT_EQ(compose->key, "n");
  EXPECT_TRUE(vb::shortcut_matches(*compose, "Ctrl+Alt+n"));
  EXPECT_TRUE(vb::shortcut_matches(*compose, "alt+commandorcontrol+N"));
  EXPECT_FALSE(vb::shortcut_matches(*compose, "CommandOrControl+Shift+E"));
  EXPECT_FALSE(vb::shortcut_matches(*compose, "CommandOrControl+Alt"));
  for (const char* bad : {"", "Ctrl+", "Ctrl++N", "Ctrl+Bogus", "N+Ctrl", "Ctrl+Alt+N+M"})
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
  EXPECT_TRUE(parse_accelerator("Shift+F12"));
  EXPECT_FALSE(vb::register_shortcut(app(), "Ctrl+Bogus", true));
}

TEST(Shortcuts, TakenByAnotherClient) {
  OtherClient other;
  ASSERT_TRUE(other.d);
  other.grab(XK_n, ControlMask | Mod1Mask);
  ASSERT_FALSE(settings().quick_compose_shortcut);

  vb::toggle_shortcut(app(), vb::GlobalShortcut::QuickCompose);
  EXPECT_FALSE(settings().quick_compose_shortcut);
  EXPECT_FALSE(vb::load_desktop_settings().quick_compose_shortcut);
  auto note = vb::test::wait_for_notification([](const json& n) { return n["summary"] == "Shortcut unavailable"; });
  ASSERT_TRUE(note);
  const std::string body = (*note)["body"];
  EXPECT_EQ(body.rfind("CommandOrControl+Alt+N is in use by another app (", 0), 0u) << body;
  EXPECT_NE(body.find("BadAccess"), std::string::npos) << body;
  EXPECT_EQ(body.back(), '.');
  auto combo = vb::platform::parse_accelerator(vb::kQuickComposeAccelerator);
  EXPECT_FALSE(Hotkeys::instance().is_registered(*combo));

  // Once the other program lets go, the toggle succeeds and is saved.
  other.ungrab(XK_n, ControlMask | Mod1Mask);
  vb::toggle_shortcut(app(), vb::GlobalShortcut::QuickCompose);
  EXPECT_TRUE(settings().quick_compose_shortcut);
  EXPECT_TRUE(vb::load_desktop_settings().quick_compose_shortcut);
  EXPECT_TRUE(Hotkeys::instance().is_registered(*combo));

  // Switching off releases every lock variant: another client can then
  // take the combination with Num Lock on.
  vb::toggle_shortcut(app(), vb::GlobalShortcut::QuickCompose);
  OtherClient third;
  static int x_errors = 0;
  XSetErrorHandler([](Display*, XErrorEvent*) { ++x_errors; return 0; });
  third.grab(XK_n, ControlMask | Mod1Mask | Mod2Mask);
  EXPECT_EQ(x_errors, 0);
  EXPECT_FALSE(settings().quick_compose_shortcut);
  EXPECT_FALSE(Hotkeys::instance().is_registered(*combo));
}

TEST(Shortcuts, FailedAtStartThenToggled) {
  // The setting says on but nothing is registered: the click switches it off
  // quietly, and the next one registers it.
  app().state<vb::Shared>().settings.with([](vb::Settings& s) { s.quick_expense_shortcut = true; });
  auto combo = vb::platform::parse_accelerator(vb::kQuickExpenseAccelerator);
  ASSERT_FALSE(Hotkeys::instance().is_registered(*combo));
  vb::toggle_shortcut(app(), vb::GlobalShortcut::QuickExpense);
  EXPECT_FALSE(settings().quick_expense_shortcut);
  EXPECT_FALSE(vb::load_desktop_settings().quick_expense_shortcut);
  vb::toggle_shortcut(app(), vb::GlobalShortcut::QuickExpense);
  EXPECT_TRUE(settings().quick_expense_shortcut);
  EXPECT_TRUE(Hotkeys::instance().is_registered(*combo));
  // Neither click told the user anything: a later notice is the first after
  // the earlier ones.
  ASSERT_TRUE(vb::show_notification(app(), "barrier", ""));
  ASSERT_TRUE(vb::test::wait_for_notification([](const json& n) { return n["summary"] == "barrier"; }));
  int unavailable = 0;
  for (const auto& n : vb::test::notifications_shown()) unavailable += n["summary"] == "Shortcut unavailable";
  EXPECT_EQ(unavailable, 1);  // the one of TakenByAnotherClient
}

TEST(Shortcuts, PressActsOnceThroughTheGrab) {
  auto combo = vb::platform::parse_accelerator(vb::kQuickExpenseAccelerator);
  ASSERT_TRUE(vb::register_shortcut(app(), vb::kQuickExpenseAccelerator, true));
  std::vector<bool> events;
  Hotkeys::instance().set_handler([&](const vb::platform::KeyCombo& c, bool pressed) {
    if (c == *combo) events.push_back(pressed);
  });
  OtherClient keyboard;
  keyboard.key(XK_Control_L, true);
  keyboard.key(XK_Shift_L, true);
  keyboard.key(XK_e, true);
  keyboard.key(XK_e, false);
  keyboard.key(XK_Shift_L, false);
  keyboard.key(XK_Control_L, false);
  ASSERT_TRUE(vb::test::wait_until([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector<bool>{true, false}));

  // The program's handler opens the quick window on the press.
  vb::install_global_shortcuts(app());
  ASSERT_FALSE(app().has_window("quick"));
  keyboard.key(XK_Control_L, true);
  keyboard.key(XK_Shift_L, true);
  keyboard.key(XK_e, true);
  EXPECT_TRUE(vb::test::wait_until([&] { return app().has_window("quick"); }));
  keyboard.key(XK_e, false);
  keyboard.key(XK_Shift_L, false);
  keyboard.key(XK_Control_L, false);

  EXPECT_TRUE(vb::register_shortcut(app(), vb::kQuickExpenseAccelerator, false));
  EXPECT_FALSE(Hotkeys::instance().is_registered(*combo));
}

TEST(Shortcuts, TheQuickWindowShortcutShowsAndHidesIt) {
  if (app().has_window("quick")) app().destroy("quick");
  ASSERT_TRUE(vb::register_shortcut(app(), vb::kQuickExpenseAccelerator, true));
  vb::install_global_shortcuts(app());
  OtherClient keyboard;
  ASSERT_TRUE(keyboard.d);
  const auto press = [&] {
    for (KeySym k : {XK_Control_L, XK_Shift_L, XK_e}) keyboard.key(k, true);
    for (KeySym k : {XK_e, XK_Shift_L, XK_Control_L}) keyboard.key(k, false);
  };
  const auto shown = [&](bool want) {
    return vb::test::wait_until(
        [&] { return app().is_visible("quick") == want && (!want || app().is_focused("quick") == true); },
        30s);
  };
  // The pointer away from the window: only the keyboard focus counts.
  XTestFakeMotionEvent(keyboard.d, -1, 0, 0, CurrentTime);
  XSync(keyboard.d, False);
  // Each press flips the window: shown and focused, hidden, shown again.
  press();
  ASSERT_TRUE(app().has_window("quick") ||
              vb::test::wait_until([] { return app().has_window("quick"); }, 30s));
  EXPECT_TRUE(shown(true));
  press();
  EXPECT_TRUE(shown(false));
  press();
  EXPECT_TRUE(shown(true));

  // The press arrives after the grab took the focus away, as it may: the
  // window is still the one the user focused, and it hides.
  XGrabKeyboard(keyboard.d, DefaultRootWindow(keyboard.d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XSync(keyboard.d, False);
  ASSERT_TRUE(vb::test::wait_until([] { return app().is_focused("quick") == false; }, 30s));
  vb::open_quick_window(app());
  EXPECT_EQ(app().is_visible("quick"), false);
  XUngrabKeyboard(keyboard.d, CurrentTime);
  XSync(keyboard.d, False);
  EXPECT_TRUE(vb::register_shortcut(app(), vb::kQuickExpenseAccelerator, false));
}

TEST(Shortcuts, AHeldCombinationActsOnce) {
  auto expense = vb::platform::parse_accelerator(vb::kQuickExpenseAccelerator);
  auto compose = vb::platform::parse_accelerator(vb::kQuickComposeAccelerator);
  ASSERT_TRUE(vb::register_shortcut(app(), vb::kQuickExpenseAccelerator, true));
  ASSERT_TRUE(vb::register_shortcut(app(), vb::kQuickComposeAccelerator, true));
  std::vector<std::pair<char, bool>> events;
  Hotkeys::instance().set_handler([&](const vb::platform::KeyCombo& c, bool pressed) {
    if (c == *expense) events.emplace_back('E', pressed);
    if (c == *compose) events.emplace_back('N', pressed);
  });

  OtherClient keyboard;
  ASSERT_TRUE(keyboard.d);
  // The keyboard repeats a held key soon and often, as a user's may.
  XAutoRepeatOn(keyboard.d);
  ASSERT_TRUE(XkbSetAutoRepeatRate(keyboard.d, XkbUseCoreKbd, 150, 30));
  XSync(keyboard.d, False);
  auto hold = [&](KeySym modifier1, KeySym modifier2, KeySym key, std::chrono::milliseconds how_long) {
    keyboard.key(modifier1, true);
    keyboard.key(modifier2, true);
    keyboard.key(key, true);
    // Holding is the point here, so the time passes with the loop running.
    vb::test::wait_until([] { return false; }, how_long);
    keyboard.key(key, false);
    keyboard.key(modifier2, false);
    keyboard.key(modifier1, false);
  };
  hold(XK_Control_L, XK_Shift_L, XK_e, 1s);
  hold(XK_Control_L, XK_Alt_L, XK_n, 1s);
  // A short tap afterwards still acts, and its arrival shows every event of
  // the held keys has been read.
  hold(XK_Control_L, XK_Shift_L, XK_e, 0ms);
  ASSERT_TRUE(vb::test::wait_until([&] { return events.size() >= 6 && events.back() == std::pair{'E', false}; }));
  // The release of the previous test's last press may still have been on its
  // way when this handler took over.
  if (!events.empty() && events.front() == std::pair{'E', false}) events.erase(events.begin());
  const std::vector<std::pair<char, bool>> expected = {{'E', true}, {'E', false}, {'N', true},
                                                       {'N', false}, {'E', true}, {'E', false}};
  EXPECT_EQ(events, expected) << events.size() << " events";

  vb::install_global_shortcuts(app());
  EXPECT_TRUE(vb::register_shortcut(app(), vb::kQuickExpenseAccelerator, false));
  EXPECT_TRUE(vb::register_shortcut(app(), vb::kQuickComposeAccelerator, false));
}

}  // namespace
