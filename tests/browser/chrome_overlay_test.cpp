// The chrome's pop-ups over the page on the test desktop: while the address
// suggestions or the main menu cover the window, the page stays visible
// around them. Real key presses and clicks (XTest) open them, and the
// colours are read back from the display, as the user sees the window.
#include <cstdint>
#include <iomanip>
#include <sstream>

#include "browser_desktop.h"
#include "main/tray_menu.h"
#include "support/shown_pixels.h"
#include "x_input.h"

namespace {

using namespace vbtest;

constexpr std::uint32_t kPageColour = 0xc03020;

std::string hex(std::optional<std::uint32_t> rgb) {
  if (!rgb) return "nothing";
  std::ostringstream out;
  out << std::hex << std::setw(6) << std::setfill('0') << *rgb;
  return out.str();
}

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class ChromeOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    br::browser_app_hooks().session_gate = [](App& a, std::function<void(App&)> action) { action(a); };
    app().on_menu_event([](const std::string& id) { vb::handle_menu_event(app(), id); });
    browser().restored.store(true);
    serve_page(stand_in, "site-a.test", "/colour", "<html><body style='background:#c03020'></body></html>");
  }
  void TearDown() override {
    close_all_browser_windows();
    vb::connect_browser_hooks();
  }
  // The pop-up's box in the chrome view, once it shows.
  std::optional<Box> shown_popup(const std::string& window, const std::string& id) {
    const std::string chrome = br::chrome_label(window);
    json r;
    const bool shown = vb::test::wait_until([&] {
      auto w = record(window);
      if (!w || !w->overlay_open) return false;
      r = js(chrome,
             "var p = document.getElementById('" + id +
                 "'); if (p.hidden) return null; var r = p.getBoundingClientRect();"
                 "return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.right), Math.ceil(r.bottom)];");
      return r.is_array();
    });
    if (!shown) return std::nullopt;
    return Box{r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
  }
  // The view's lower right corner, far from every pop-up, shows `rgb`.
  // The bars may still change height, so the spot is taken anew each time.
  static bool corner_shows(GtkWidget* view, std::uint32_t rgb, std::optional<Box> popup = std::nullopt) {
    std::optional<std::uint32_t> seen;
    const bool ok = vb::test::wait_until([&] {
      const auto [x, y] = corner(view);
      if (popup && popup->holds(x, y)) return false;
      seen = vb::test::shown_pixel(view, x, y);
      return seen == rgb;
    });
    if (!ok) ADD_FAILURE() << "the corner shows " << hex(seen);
    return ok;
  }
  static std::pair<int, int> corner(GtkWidget* view) {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    return {a.width - 20, a.height - 20};
  }
  // Painted by the chrome itself, not the page.
  static bool chrome_paints(GtkWidget* chrome, int x, int y) {
    return vb::test::wait_until([&] {
      auto rgb = vb::test::shown_pixel(chrome, x, y);
      return rgb && *rgb != kPageColour;
    });
  }
  vb::test::StandIn stand_in;
  Keyboard kb;
};

TEST_F(ChromeOverlay, ThePageStaysVisibleAroundThePopUps) {
  auto made = br::create_browser_window(app(), false, std::string("https://site-a.test/colour"));
  ASSERT_TRUE(made);
  const std::string w = *made, chrome_view = br::chrome_label(w), tab = active_of(w);
  ASSERT_TRUE(chrome_ready(w));
  ASSERT_TRUE(shows(tab, "https://site-a.test/colour"));
  GtkWidget* chrome = GTK_WIDGET(app().web_view(chrome_view));
  GtkWidget* page = GTK_WIDGET(app().web_view(tab));
  // The chrome covers the whole window while a pop-up is open.
  const auto covers_window = [&] {
    return vb::test::wait_until([&] {
      GtkAllocation c;
      gtk_widget_get_allocation(chrome, &c);
      const auto area = app().inner_size(w);
      return area && c.width == area->width && c.height == area->height;
    });
  };
  ASSERT_TRUE(corner_shows(page, kPageColour));

  kb.focus(app().gtk_window(w));
  ASSERT_TRUE(vb::test::wait_until([&] { return app().is_focused(w).value_or(false); }));
  kb.tap({XK_Control_L, XK_l});
  ASSERT_TRUE(vb::test::wait_until(
      [&] { return js(chrome_view, "return document.activeElement.id;") == json("url"); }));
  // Every keystroke asks again while the suggestions stay open.
  for (KeySym k : {XK_s, XK_i, XK_t, XK_e}) {
    kb.tap({k});
    auto sugg = shown_popup(w, "sugg");
    ASSERT_TRUE(sugg);
    ASSERT_TRUE(covers_window());
    EXPECT_TRUE(corner_shows(chrome, kPageColour, sugg));
    // The suggestions and the bars are still painted over the page.
    EXPECT_TRUE(chrome_paints(chrome, (sugg->left + sugg->right) / 2, (sugg->top + sugg->bottom) / 2));
    EXPECT_TRUE(chrome_paints(chrome, corner(chrome).first, 10));
  }
  kb.tap({XK_Escape});
  ASSERT_TRUE(vb::test::wait_until([&] { return !record(w)->overlay_open; }));
  EXPECT_TRUE(corner_shows(page, kPageColour));

  // The main menu, opened with the pointer, leaves the page visible too.
  const json button = js(chrome_view,
                         "var r = document.getElementById('menu').getBoundingClientRect();"
                         "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  ASSERT_TRUE(button.is_array()) << button;
  ASSERT_TRUE(kb.click(chrome, button[0].get<int>(), button[1].get<int>()));
  auto menu = shown_popup(w, "panel");
  ASSERT_TRUE(menu);
  ASSERT_TRUE(covers_window());
  EXPECT_TRUE(corner_shows(chrome, kPageColour, menu));
  EXPECT_TRUE(chrome_paints(chrome, (menu->left + menu->right) / 2, (menu->top + menu->bottom) / 2));
}

}  // namespace
