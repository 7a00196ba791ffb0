// The browser windows' menu bar on the test desktop: items reach the right
// window and operation, real key presses (XTest) act once before the page,
// and the editing keys still edit inside a page's text field.
#include "browser/browser_menu.h"
#include "browser_desktop.h"
#include "main/tray_menu.h"
#include "x_input.h"

namespace {

using namespace vbtest;

class BrowserMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    br::browser_app_hooks().session_gate = [](App& a, std::function<void(App&)> action) { action(a); };
    app().on_menu_event([](const std::string& id) { vb::handle_menu_event(app(), id); });
    browser().restored.store(true);
    serve_page(stand_in, "site-a.test", "/field",
               "<html><body><input id=f autofocus><script>window.keys=[];addEventListener('keydown',"
               "function(e){keys.push((e.ctrlKey?'C-':'')+e.key)},true)</script></body></html>");
  }
  void TearDown() override {
    close_all_browser_windows();
    vb::connect_browser_hooks();
  }
  // A window with `n` tabs, its chrome ready, focused on the X server.
  std::string window_with_tabs(std::size_t n) {
    auto w = br::create_browser_window(app(), false, std::string("https://site-a.test/field"));
    EXPECT_TRUE(w);
    if (!w) return {};
    EXPECT_TRUE(chrome_ready(*w));
    for (std::size_t i = 1; i < n; ++i) br::create_tab(app(), *w, std::string("https://site-a.test/field"), false);
    return *w;
  }
  bool focus(const std::string& window) {
    kb.focus(app().gtk_window(window));
    return vb::test::wait_until([&] { return app().is_focused(window).value_or(false); });
  }
  bool active_is(const std::string& window, const std::string& tab) {
    return vb::test::wait_until([&] { return active_of(window) == tab; });
  }
  double zoom_of(const std::string& window) {
    auto w = record(window);
    for (const auto& t : w->tabs)
      if (w->active && t.id == *w->active) return t.zoom;
    return -1;
  }
  vb::test::StandIn stand_in;
  Keyboard kb;
};

TEST_F(BrowserMenu, ItemsReachTheFocusedWindowElseTheLastLabel) {
  const std::string first = window_with_tabs(1), second = window_with_tabs(1);
  ASSERT_TRUE(app().has_menu_bar(first));
  ASSERT_TRUE(focus(first));
  EXPECT_TRUE(br::on_browser_menu(app(), "br:new_tab"));
  EXPECT_EQ(tab_ids(first).size(), 2u);
  EXPECT_EQ(tab_ids(second).size(), 1u);
  EXPECT_TRUE(br::on_browser_menu(app(), "br:zoom_in"));
  EXPECT_DOUBLE_EQ(zoom_of(first), 1.1);
  EXPECT_TRUE(br::on_browser_menu(app(), "br:zoom_reset"));
  EXPECT_DOUBLE_EQ(zoom_of(first), 1.0);
  EXPECT_TRUE(br::on_browser_menu(app(), "br:tab_unknown"));  // not a number: nothing
  EXPECT_FALSE(br::on_browser_menu(app(), "br:nonsense"));
  EXPECT_FALSE(br::on_browser_menu(app(), "doc:save"));

  // The Bookmarks Bar item flips the setting each time.
  const bool bar = br::current_settings(app()).bookmarks_bar;
  EXPECT_TRUE(br::on_browser_menu(app(), "br:bookmarks_bar"));
  EXPECT_EQ(br::current_settings(app()).bookmarks_bar, !bar);
  EXPECT_TRUE(br::on_browser_menu(app(), "br:bookmarks_bar"));
  EXPECT_EQ(br::current_settings(app()).bookmarks_bar, bar);

  // Find opens in the chrome of the window.
  EXPECT_TRUE(br::on_browser_menu(app(), "br:find"));
  EXPECT_TRUE(vb::test::wait_until(
      [&] { return js(br::chrome_label(first), "return !document.getElementById('findbar').hidden;") == json(true); }));

  // Chosen in the other window's menu bar once it has the focus.
  ASSERT_TRUE(focus(second));
  ASSERT_TRUE(app().activate_menu_item(second, "br:close_window"));
  EXPECT_TRUE(vb::test::wait_until([&] { return !app().has_window(second); }));
}

TEST_F(BrowserMenu, KeysOpenCloseAndWalkTheTabs) {
  const std::string w = window_with_tabs(3);
  ASSERT_TRUE(focus(w));
  auto tabs = tab_ids(w);
  ASSERT_EQ(tabs.size(), 3u);

  kb.tap({XK_Control_L, XK_t});
  ASSERT_TRUE(vb::test::wait_until([&] { return tab_ids(w).size() == 4u; }));
  const std::string added = active_of(w);
  kb.tap({XK_Control_L, XK_w});
  ASSERT_TRUE(vb::test::wait_until([&] { return tab_ids(w).size() == 3u; }));
  EXPECT_EQ(tab_ids(w), tabs);

  br::activate_tab(app(), w, tabs[2]);
  kb.tap({XK_Control_L, XK_Tab});
  EXPECT_TRUE(active_is(w, tabs[0]));  // wraps
  kb.tap({XK_Control_L, XK_Shift_L, XK_Tab});
  EXPECT_TRUE(active_is(w, tabs[2]));
  const KeySym digits[] = {XK_1, XK_2, XK_3};
  for (int i = 0; i < 3; ++i) {
    kb.tap({XK_Control_L, digits[i]});
    EXPECT_TRUE(active_is(w, tabs[i])) << i + 1;
  }
  // Items 4 to 8 name tabs this window does not have; 9 is the last.
  for (KeySym k : {XK_4, XK_5, XK_6, XK_7, XK_8}) kb.tap({XK_Control_L, k});
  br::activate_tab(app(), w, tabs[0]);
  kb.tap({XK_Control_L, XK_9});
  EXPECT_TRUE(active_is(w, tabs[2]));
  EXPECT_EQ(tab_ids(w), tabs);

  // Ctrl+0 is Actual Size here, and Ctrl+F opens Find.
  kb.tap({XK_Control_L, XK_equal});
  EXPECT_TRUE(vb::test::wait_until([&] { return zoom_of(w) > 1.05; }));
  kb.tap({XK_Control_L, XK_0});
  EXPECT_TRUE(vb::test::wait_until([&] { return zoom_of(w) == 1.0; }));
  kb.tap({XK_Control_L, XK_f});
  EXPECT_TRUE(vb::test::wait_until(
      [&] { return js(br::chrome_label(w), "return !document.getElementById('findbar').hidden;") == json(true); }));
}

TEST_F(BrowserMenu, EditingKeysStillEditInsideAPage) {
  const std::string w = window_with_tabs(1);
  ASSERT_TRUE(focus(w));
  const std::string tab = active_of(w);
  ASSERT_TRUE(shows(tab, "https://site-a.test/field"));
  br::focus_view(app(), tab);
  ASSERT_EQ(js(tab, "document.getElementById('f').focus(); return document.activeElement.id;"), json("f"));
  for (KeySym k : {XK_a, XK_b, XK_c}) kb.tap({k});
  const auto value = [&] { return js(tab, "return document.getElementById('f').value;"); };
  ASSERT_TRUE(vb::test::wait_until([&] { return value() == json("abc"); }));
  kb.tap({XK_Control_L, XK_a});
  kb.tap({XK_Control_L, XK_c});
  kb.tap({XK_End});
  kb.tap({XK_Control_L, XK_v});
  EXPECT_TRUE(vb::test::wait_until([&] { return value() == json("abcabc"); })) << value();
  // The page sees its editing keys (an editor may handle them itself).
  const json keys = js(tab, "return keys;");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), json("C-v")), 1) << keys.dump();
}

}  // namespace
