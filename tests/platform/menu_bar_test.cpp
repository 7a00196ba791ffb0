// Window menu bars on the test desktop: the content area below the bar,
// items chosen by click and by real key presses (XTest), check marks and
// refilled submenus, one action per accelerator, and the editing items
// acting inside a page's text field.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include "gui_fixture.h"

namespace {

using namespace vbtest;
using vb::platform::MenuBar;
using vb::platform::MenuItem;
using vb::platform::PredefinedItem;

constexpr const char* kPage = "vbapp://localhost/menu.html";

// One list for the whole process, since the menu callback is registered once and outlives the
// single tests. `SetUp` empties it.
std::vector<std::string>& chosen() {
  static std::vector<std::string> ids;
  return ids;
}

// Tests rely on positions here: in File, index 2 is the check item and index 4 the "recent"
// submenu. Ctrl+0 is given to two items and Ctrl+K to a disabled one, to test which of them takes
// the key.
MenuBar test_bar() {
  return {
      MenuItem::submenu("File", {MenuItem::item("t", "New Tab", "CmdOrCtrl+T"),
                                 MenuItem::item("zero", "Actual Size", "CmdOrCtrl+0"),
                                 MenuItem::check("chk", "Tabs", false), MenuItem::separator(),
                                 MenuItem::submenu("Recent", {MenuItem::item("r0", "None", {}, false)}, "recent")}),
      MenuItem::submenu("Edit", {MenuItem::standard(PredefinedItem::Undo), MenuItem::standard(PredefinedItem::Redo),
                                 MenuItem::separator(), MenuItem::standard(PredefinedItem::Cut),
                                 MenuItem::standard(PredefinedItem::Copy), MenuItem::standard(PredefinedItem::Paste),
                                 MenuItem::standard(PredefinedItem::SelectAll)}),
      MenuItem::submenu("Window", {MenuItem::item("next", "Next Tab", "Ctrl+Tab"),
                                   MenuItem::item("prev", "Previous Tab", "Ctrl+Shift+Tab"),
                                   MenuItem::item("zero2", "Open", "CmdOrCtrl+0"),
                                   MenuItem::item("off", "Disabled", "CmdOrCtrl+K", false)}),
  };
}

// Uses its own connection to the X server, so key presses reach the focused window the way real
// ones do, not through calls into the toolkit.
struct Keyboard {
  Display* d = XOpenDisplay(nullptr);
  ~Keyboard() {
    if (d) XCloseDisplay(d);
  }
  // Presses in the given order and releases in reverse, so modifiers are held around the last key:
  // Control down, t down, t up, Control up.
  void tap(std::vector<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
    // Waits until the server has processed the events. The application still has to run its main
    // loop to receive them.
    XSync(d, False);
  }
  void focus(GtkWindow* w) {
    XSetInputFocus(d, gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w))), RevertToParent, CurrentTime);
    XSync(d, False);
  }
};

// Chooses the first menu item with this label, as a click would.
bool choose_labelled(GtkWindow* window, const std::string& label) {
  // Held in a `std::function` because the search calls itself for child widgets and submenus.
  std::function<GtkWidget*(GtkWidget*)> find = [&](GtkWidget* w) -> GtkWidget* {
    if (GTK_IS_MENU_ITEM(w)) {
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
      if (text && label == text) return w;
      // A submenu is not among the container children of its item, so it has to be asked for
      // separately. "Cut" is reached through the Edit item this way.
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w)))
        if (GtkWidget* found = find(sub)) return found;
      return nullptr;
    }
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = find(GTK_WIDGET(c->data));
    // Frees the list alone; the widgets still belong to their container.
    g_list_free(children);
    return found;
  };
  GtkWidget* item = find(GTK_WIDGET(window));
  if (!item) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  return true;
}

class MenuBars : public ::testing::Test {
 protected:
  // Registered once for the suite: the application is shared, and the callback writes to the one
  // list that the tests read.
  static void SetUpTestSuite() {
    // The listener runs in the capture phase and notes the keys that reach the page. Control adds
    // a prefix, so Ctrl+K is noted as "C-k".
    harness().pages["/menu.html"] = {
        "text/html; charset=utf-8",
        "<html><body><input id=f><script>window.keys=[];addEventListener('keydown',function(e){"
        "keys.push((e.ctrlKey?'C-':'')+e.key)},true)</script></body></html>",
        {}};
    harness().app->on_menu_event([](const std::string& id) { chosen().push_back(id); });
  }
  void SetUp() override {
    chosen().clear();
    ASSERT_TRUE(open_window("m1", "m1-v", kPage));
    ASSERT_TRUE(harness().app->set_menu_bar("m1", test_bar()));
    // `open_window` asks for a height of 480, so a smaller content height shows that the bar has
    // been laid out and takes up room.
    ASSERT_TRUE(pump_until([] { return harness().app->inner_size("m1")->height < 480 + 0; }));
  }
  void TearDown() override {
    // Tests reuse the label "m1", so the windows go away after each one, and `drain` handles what
    // their removal queued before the next test starts.
    for (const auto& w : harness().app->window_labels()) harness().app->destroy(w);
    drain();
  }
  static bool wait_chosen(std::size_t n) {
    return pump_until([&] { return chosen().size() >= n; });
  }
  // A script error is recorded as a failure but does not stop the test. The caller then gets null,
  // which lets a polling condition simply try again.
  static json page(const std::string& body) {
    auto r = run_js("m1-v", body);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }
};

TEST_F(MenuBars, ContentAreaLiesBelowTheBar) {
  auto& app = *harness().app;
  GtkWindow* win = app.gtk_window("m1");
  // GTK widgets have a height of 1 before their first layout, so a greater value means real sizes
  // can be read.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_height(GTK_WIDGET(app.web_view("m1-v"))) > 1; }));
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  const auto content = *app.inner_size("m1");
  EXPECT_EQ(content.width, width);
  EXPECT_LT(content.height, height);
  EXPECT_GT(content.height, height - 100);
  // A view that fills the content starts right below the bar.
  ASSERT_TRUE(pump_until([&] {
    return gtk_widget_get_allocated_height(GTK_WIDGET(app.web_view("m1-v"))) == app.inner_size("m1")->height;
  }));
  int x = -1, y = -1;
  gtk_widget_translate_coordinates(GTK_WIDGET(app.web_view("m1-v")), GTK_WIDGET(win), 0, 0, &x, &y);
  EXPECT_EQ(x, 0);
  // The bar's height is the window height less the content height: with 480 and 455, the view
  // starts at 25.
  EXPECT_EQ(y, height - app.inner_size("m1")->height);
  // Bounds stay relative to the content area.
  app.set_view_bounds("m1-v", vb::platform::Rect{0, 10, 200, 100});
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_height(GTK_WIDGET(app.web_view("m1-v"))) == 100; }));
  gtk_widget_translate_coordinates(GTK_WIDGET(app.web_view("m1-v")), GTK_WIDGET(win), 0, 0, &x, &y);
  // The bounds ask for y = 10 inside the content area. In the example of 480 and 455 that is 35 in
  // the window.
  EXPECT_EQ(y, height - app.inner_size("m1")->height + 10);
}

TEST_F(MenuBars, ItemsChecksAndRefilledSubmenus) {
  auto& app = *harness().app;
  EXPECT_TRUE(app.activate_menu_item("m1", "t"));
  // A refused activation must add nothing to the list, which the full comparison at the end
  // confirms.
  EXPECT_FALSE(app.activate_menu_item("m1", "off"));  // disabled
  EXPECT_FALSE(app.activate_menu_item("m1", "nothing"));
  ASSERT_TRUE(wait_chosen(1));

  EXPECT_EQ(app.menu_checked("m1", "chk"), false);
  EXPECT_TRUE(app.activate_menu_item("m1", "chk"));
  ASSERT_TRUE(wait_chosen(2));
  EXPECT_EQ(app.menu_checked("m1", "chk"), true);
  // The program's own changes are not choices.
  app.set_menu_checked("m1", "chk", false);
  EXPECT_EQ(app.menu_checked("m1", "chk"), false);
  // A label without a window must leave the call without effect.
  app.set_menu_checked("m2-missing", "chk", true);

  // Replaces the entries of the submenu by its id. The old entry "r0" must then be gone, both from
  // the bar read back and for activation.
  app.set_menu_items("m1", "recent",
                     {MenuItem::item("r1", "a.docx — Docs"), MenuItem::separator(), MenuItem::item("r2", "Clear Menu")});
  auto bar = app.menu_bar("m1");
  ASSERT_TRUE(bar);
  const auto& recent = (*bar)[0].children[4];
  ASSERT_EQ(recent.children.size(), 3u);
  EXPECT_EQ(recent.children[0].label, "a.docx — Docs");
  EXPECT_EQ(recent.children[2].id, "r2");
  EXPECT_FALSE((*bar)[0].children[2].checked);
  EXPECT_FALSE(app.activate_menu_item("m1", "r0"));
  EXPECT_TRUE(app.activate_menu_item("m1", "r2"));
  ASSERT_TRUE(wait_chosen(3));
  // Lets late reports arrive before the comparison, so an extra one from the program's own check
  // mark change would show.
  drain();
  EXPECT_EQ(chosen(), (std::vector<std::string>{"t", "chk", "r2"}));
}

TEST_F(MenuBars, KeysActOnceBeforeThePageAndEditingKeysStillEdit) {
  auto& app = *harness().app;
  Keyboard kb;
  ASSERT_TRUE(kb.d);
  GtkWindow* win = app.gtk_window("m1");
  kb.focus(win);
  ASSERT_TRUE(pump_until([&] { return app.is_focused("m1").value_or(false); }));
  // Typing needs two kinds of focus: the web view within the window, and then the text field
  // within the page.
  gtk_widget_grab_focus(GTK_WIDGET(app.web_view("m1-v")));
  page("document.getElementById('f').focus(); return true;");

  kb.tap({XK_Control_L, XK_t});
  ASSERT_TRUE(wait_chosen(1));
  kb.tap({XK_Control_L, XK_0});  // named twice: the first item only
  kb.tap({XK_Control_L, XK_Tab});
  kb.tap({XK_Control_L, XK_Shift_L, XK_Tab});
  kb.tap({XK_Control_L, XK_k});  // disabled: the page gets the key
  kb.tap({XK_Control_L, XK_t});
  // The second Ctrl+T marks the end of the sequence. Its arrival means the disabled Ctrl+K before
  // it has been handled without adding a choice, which leaves five.
  ASSERT_TRUE(wait_chosen(5));
  EXPECT_EQ(chosen(), (std::vector<std::string>{"t", "zero", "next", "prev", "t"}));
  // The page learns of a key in its own time, so its list is polled. Once "C-k" is there, the keys
  // typed before it would be there too if the page had received them.
  ASSERT_TRUE(pump_until([&] {
    auto keys = page("return keys;");
    return std::find(keys.begin(), keys.end(), "C-k") != keys.end();
  }));
  const json keys = page("return keys;");
  for (const char* taken : {"C-t", "C-0", "C-Tab"}) EXPECT_EQ(std::count(keys.begin(), keys.end(), taken), 0) << taken;

  // Copy and paste inside the field through the Edit items' keys.
  kb.tap({XK_a});
  kb.tap({XK_b});
  kb.tap({XK_c});
  ASSERT_TRUE(pump_until([&] { return page("return document.getElementById('f').value;") == "abc"; }));
  kb.tap({XK_Control_L, XK_a});
  kb.tap({XK_Control_L, XK_c});
  // Moves the cursor to the end and drops the selection. Without it the paste would replace the
  // selected "abc" with itself, and the value would not become "abcabc".
  kb.tap({XK_End});
  kb.tap({XK_Control_L, XK_v});
  EXPECT_TRUE(pump_until([&] { return page("return document.getElementById('f').value;") == "abcabc"; }));
  EXPECT_EQ(chosen().size(), 5u);  // the editing items report nothing
  // The editing keys reach the page as typed, once each.
  const json typed = page("return keys;");
  // A count of 0 would mean the menu swallowed the key, and 2 that the page got it twice.
  EXPECT_EQ(std::count(typed.begin(), typed.end(), "C-v"), 1) << typed.dump();

  // Chosen from the menu, the editing items act on the focused view.
  page("var f = document.getElementById('f'); f.value = 'xyz'; f.focus(); return true;");
  ASSERT_TRUE(choose_labelled(win, "Select All"));
  ASSERT_TRUE(choose_labelled(win, "Cut"));
  EXPECT_TRUE(pump_until([&] { return page("return document.getElementById('f').value;") == ""; }));
  ASSERT_TRUE(choose_labelled(win, "Paste"));
  ASSERT_TRUE(choose_labelled(win, "Paste"));
  EXPECT_TRUE(pump_until([&] { return page("return document.getElementById('f').value;") == "xyzxyz"; }));
  // Still the five choices from the accelerators: editing items picked from the menu are not
  // reported either.
  EXPECT_EQ(chosen().size(), 5u);
}

}  // namespace
