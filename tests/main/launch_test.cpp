// The real program launched as a user would: its first route, start at
// login, later launches with files and links, a main window that only hides
// when it is closed, and the built-in icon on its windows.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/app_config.h"
#include "platform/gobj.h"
#include "support/main_loop_wait.h"
#include "support/program_run.h"
#include "support/stand_in.h"
#include "support/tray.h"

// Last: Xlib's macros would rename words the headers above use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#undef Bool

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using Program = vb::test::ProgramRun;

// The program's top-level windows on the test display.
class Screen {
 public:
  Screen() : dpy_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Top-level windows of that process titled "Velbora".
  std::vector<Window> main_windows(long pid) { return windows_titled(pid, "Velbora"); }

  std::vector<Window> windows_titled(long pid, const std::string& title) {
    std::vector<Window> out;
    Window root = DefaultRootWindow(dpy_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy_, root, &root, &parent, &children, &count)) return out;
    const Atom pid_atom = XInternAtom(dpy_, "_NET_WM_PID", False);
    for (unsigned i = 0; i < count; ++i) {
      if (window_pid(children[i], pid_atom) != pid) continue;
      char* name = nullptr;
      if (XFetchName(dpy_, children[i], &name) && name) {
        if (std::string(name) == title) out.push_back(children[i]);
        XFree(name);
      }
    }
    if (children) XFree(children);
    return out;
  }
  bool main_window_viewable(long pid) {
    XSync(dpy_, False);
    for (Window w : main_windows(pid)) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(dpy_, w, &attrs) && attrs.map_state == IsViewable) return true;
    }
    return false;
  }
  // Holds Ctrl+Alt+key on the root window, as another program's shortcut would.
  bool grab_ctrl_alt(KeySym sym) {
    const int code = XKeysymToKeycode(dpy_, sym);
    XGrabKey(dpy_, code, ControlMask | Mod1Mask, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    return code != 0;
  }

  // The window's _NET_WM_ICON: width, height, then ARGB pixels, for each
  // size it offers.
  std::vector<unsigned long> icon(Window w) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    const Atom icon_atom = XInternAtom(dpy_, "_NET_WM_ICON", False);
    if (XGetWindowProperty(dpy_, w, icon_atom, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 32) {
      // Xlib hands 32-bit items over as longs, sign-extended.
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < items; ++i) out.push_back(values[i] & 0xffffffffUL);
    }
    if (data) XFree(data);
    return out;
  }

  // Whether some other client holds the combination: grabbing it fails.
  bool grabbed_elsewhere(KeySym sym, unsigned mods) {
    static bool refused;
    refused = false;
    XSync(dpy_, False);
    auto previous = XSetErrorHandler([](::Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) refused = true;
      return 0;
    });
    const int code = XKeysymToKeycode(dpy_, sym);
    XGrabKey(dpy_, code, mods, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    if (!refused) XUngrabKey(dpy_, code, mods, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
    XSetErrorHandler(previous);
    return refused;
  }

  // Presses and releases the keys in order, then lets go in reverse, as a
  // user's keyboard would.
  void tap(const std::vector<KeySym>& keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, k), True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
      XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *it), False, CurrentTime);
    XSync(dpy_, False);
  }

  // What a window manager sends when the user closes a window.
  void ask_to_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

 private:
  long window_pid(Window w, Atom pid_atom) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy_, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1)
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
  }
  ::Display* dpy_;
};

std::string handler_entry() {
  return std::string(g_get_user_data_dir()) + "/applications/com.velbora.desktop.url-handler.desktop";
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(stand_in_.clear());
    ASSERT_TRUE(stand_in_.set_route({{"path", "/next/"}, {"prefix", true}, {"status", 200},
                                     {"headers", {{"content-type", "text/html"}}}, {"body", "<p>service</p>"}}));
    g_unlink(handler_entry().c_str());
  }

  // The setup step has run to its end once the link handler is registered.
  bool setup_done() {
    return vb::test::wait_until([] { return g_file_test(handler_entry().c_str(), G_FILE_TEST_EXISTS); }, 30s);
  }

  std::optional<json> wait_page(const std::function<bool(const std::string& path, const std::string& query)>& match,
                                long since, std::chrono::milliseconds timeout = 60s) {
    return stand_in_.wait_for_request(
        [&](const json& e) { return match(e.value("path", ""), e.value("query", "")); }, timeout, since);
  }

  // A later launch hands over and ends at once.
  void later_launch(const std::vector<std::string>& args, const std::string& cwd = {}) {
    Program later(args, cwd);
    EXPECT_EQ(later.wait_exit(), 0) << later.output();
  }

  vb::test::StandIn stand_in_;
  Screen display_;
};

TEST_F(Launch, WithoutASessionTheMainWindowOpensOnTheSignInPage) {
  const long since = stand_in_.last_seq();
  Program first({});
  auto signin = wait_page([](const std::string& p, const std::string&) { return p == "/next/signin"; }, since, 30s);
  ASSERT_TRUE(signin) << first.output();
  EXPECT_EQ((*signin)["query"], "next=%2Fhome");
  EXPECT_TRUE(vb::test::wait_until([&] { return display_.main_window_viewable(first.pid()); }, 30s));
}

TEST_F(Launch, AStartAtLoginKeepsTheMainWindowHiddenUntilALaterLaunch) {
  Program first({"--autostart"});
  ASSERT_TRUE(setup_done()) << first.output();
  EXPECT_FALSE(display_.main_window_viewable(first.pid()));
  // A later launch with nothing to open shows it.
  later_launch({});
  EXPECT_TRUE(vb::test::wait_until([&] { return display_.main_window_viewable(first.pid()); }, 30s))
      << first.output();
}

TEST_F(Launch, ALinkOnTheFirstLaunchChoosesTheRouteBehindSignIn) {
  const long since = stand_in_.last_seq();
  Program first({"velbora://mail"});
  auto signin = wait_page([](const std::string& p, const std::string&) { return p == "/next/signin"; }, since, 30s);
  ASSERT_TRUE(signin) << first.output();
  EXPECT_EQ((*signin)["query"], "next=%2Fmail");
}

TEST_F(Launch, LaterLaunchesWithFilesAndLinks) {
  Program first({});
  ASSERT_TRUE(setup_done()) << first.output();
  ASSERT_TRUE(vb::test::wait_until([&] { return display_.main_window_viewable(first.pid()); }, 30s));

  // A file and a mail link: the file wins, the link is not looked at.
  char* d = g_dir_make_tmp("vblaunch-XXXXXX", nullptr);
  const std::string dir = d;
  g_free(d);
  ASSERT_TRUE(g_file_set_contents((dir + "/report.docx").c_str(), "PK", 2, nullptr));
  long since = stand_in_.last_seq();
  later_launch({"report.docx", "mailto:ann@example.org"}, dir);
  // Without a signed-in session the document waits for none: the main
  // window goes to the sign-in page instead.
  auto signin = wait_page([](const std::string& p, const std::string&) { return p == "/next/signin"; }, since);
  ASSERT_TRUE(signin) << first.output();
  EXPECT_EQ((*signin)["query"], "next=%2Fhome");

  // An own-scheme link routes the main window through the deep-link event.
  later_launch({"velbora://chat"});
  auto chat = wait_page([](const std::string& p, const std::string&) { return p == "/next/chat"; }, since);
  ASSERT_TRUE(chat) << first.output();
  // Nothing went to the mail route for the launch with the file.
  auto log = stand_in_.log(since);
  ASSERT_TRUE(log);
  for (const auto& e : *log) EXPECT_NE(e.value("path", ""), "/next/mail") << e.dump();

  // A mail link routes to a new message for that address.
  since = stand_in_.last_seq();
  later_launch({"mailto:ann@example.org"});
  auto mail = wait_page([](const std::string& p, const std::string&) { return p == "/next/mail"; }, since);
  ASSERT_TRUE(mail) << first.output();
  EXPECT_EQ((*mail)["query"], "mailto=mailto%3Aann%40example.org");

  // Two own-scheme links: the deep-link module takes only a single one, so
  // nothing happens; the next single link still routes.
  since = stand_in_.last_seq();
  later_launch({"velbora://chat", "velbora://notes"});
  later_launch({"velbora://home"});
  ASSERT_TRUE(wait_page([](const std::string& p, const std::string&) { return p == "/next/home"; }, since))
      << first.output();
  log = stand_in_.log(since);
  ASSERT_TRUE(log);
  for (const auto& e : *log) {
    EXPECT_NE(e.value("path", ""), "/next/chat") << e.dump();
    EXPECT_NE(e.value("path", ""), "/next/notes") << e.dump();
  }

  // Closing the main window only hides it; the process stays, and a later
  // launch with nothing shows the window again.
  auto windows = display_.main_windows(first.pid());
  ASSERT_FALSE(windows.empty());
  for (Window w : windows) display_.ask_to_close(w);
  ASSERT_TRUE(vb::test::wait_until([&] { return !display_.main_window_viewable(first.pid()); }, 30s));
  EXPECT_FALSE(first.wait_exit(1s)) << "the program ended when its main window was closed";
  later_launch({"--autostart"});
  EXPECT_TRUE(vb::test::wait_until([&] { return display_.main_window_viewable(first.pid()); }, 30s));
}

// The checked state of a tray menu entry with that label.
std::optional<bool> tray_checked(const json& node, const std::string& label) {
  const auto& props = node.value("properties", json::object());
  if (props.value("label", "") == label) return props.value("toggle-state", 0) == 1;
  for (const auto& child : node.value("children", json::array()))
    if (auto found = tray_checked(child, label)) return found;
  return std::nullopt;
}

TEST_F(Launch, OnlyTheTrayQuitsTheProgram) {
  Program first({});
  ASSERT_TRUE(setup_done()) << first.output();
  auto item = vb::test::wait_for_tray_item(30s);
  ASSERT_TRUE(item);
  for (Window w : display_.main_windows(first.pid())) display_.ask_to_close(w);
  ASSERT_TRUE(vb::test::wait_until([&] { return !display_.main_window_viewable(first.pid()); }, 30s));
  EXPECT_FALSE(first.wait_exit(1s));
  ASSERT_TRUE(vb::test::tray_click(*item, "Quit Velbora"));
  EXPECT_EQ(first.wait_exit(30s), 0) << first.output();
}

TEST_F(Launch, AShortcutHeldByAnotherProgramLeavesItsTrayItemUnchecked) {
  ASSERT_TRUE(display_.grab_ctrl_alt(XK_n));
  const std::string dir = std::string(g_get_user_config_dir()) + "/com.velbora.desktop";
  g_mkdir_with_parents(dir.c_str(), 0700);
  const std::string settings = "{\"quick_compose_shortcut\": true}";
  ASSERT_TRUE(g_file_set_contents((dir + "/settings.json").c_str(), settings.c_str(), -1, nullptr));

  Program first({});
  ASSERT_TRUE(setup_done()) << first.output();
  auto item = vb::test::wait_for_tray_item(30s);
  ASSERT_TRUE(item);
  auto menu = vb::test::tray_menu(*item);
  ASSERT_TRUE(menu);
  EXPECT_EQ(tray_checked(*menu, "Quick compose shortcut (Ctrl+Alt+N)"), false) << menu->dump();
  EXPECT_EQ(tray_checked(*menu, "Quick expense shortcut (Ctrl+Shift+E)"), true) << menu->dump();
  // The settings file still says on.
  gchar* text = nullptr;
  ASSERT_TRUE(g_file_get_contents((dir + "/settings.json").c_str(), &text, nullptr, nullptr));
  EXPECT_EQ(std::string(text), settings);
  g_free(text);
  g_unlink((dir + "/settings.json").c_str());
}

// The built-in 32x32 icon as _NET_WM_ICON carries it.
std::vector<unsigned long> built_in_icon() {
  const auto icon = vb::app_config::default_window_icon();
  std::vector<unsigned long> out{icon.width, icon.height};
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    const auto* p = &icon.rgba[i];
    out.push_back((static_cast<unsigned long>(p[3]) << 24) | (static_cast<unsigned long>(p[0]) << 16) |
                  (static_cast<unsigned long>(p[1]) << 8) | p[2]);
  }
  return out;
}

TEST_F(Launch, EveryWindowShowsTheBuiltInIcon) {
  const auto expected = built_in_icon();
  ASSERT_EQ(expected.size(), 2u + 32 * 32);
  Program first({});
  ASSERT_TRUE(setup_done()) << first.output();
  ASSERT_TRUE(vb::test::wait_until([&] { return display_.main_window_viewable(first.pid()); }, 30s));
  auto main = display_.main_windows(first.pid());
  ASSERT_FALSE(main.empty());
  EXPECT_EQ(display_.icon(main.front()), expected);

  // A window opened later gets it as well: the quick window, through its
  // shortcut (on by default), once the program holds that.
  ASSERT_TRUE(vb::test::wait_until([&] { return display_.grabbed_elsewhere(XK_e, ControlMask | ShiftMask); }));
  display_.tap({XK_Control_L, XK_Shift_L, XK_e});
  std::vector<Window> quick;
  ASSERT_TRUE(vb::test::wait_until(
      [&] {
        quick = display_.windows_titled(first.pid(), "LumoBot quick entry");
        return !quick.empty() && !display_.icon(quick.front()).empty();
      },
      30s))
      << first.output();
  EXPECT_EQ(display_.icon(quick.front()), expected);
}

}  // namespace
