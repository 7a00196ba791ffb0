// Menu accelerator texts and which item an accelerator acts for.
#include <gtest/gtest.h>

#include "platform/menu_model.h"

namespace {

using namespace vb::platform;

// Checks how menu accelerators are read and which menu items end up owning them. The parser turns
// one text into a modifier mask plus a key name, and the binder walks a whole menu bar, nested
// submenus included, and lists the items whose accelerators take effect. Both hand back either a
// value or an error, so the tests assert success before they look inside the result.
TEST(MenuModel, AcceleratorTexts) {
  struct Case {
    const char* text;
    std::uint32_t mods;
    const char* key;
  };
  const Case cases[] = {
      {"CmdOrCtrl+T", kAccelControl, "t"},
      {"CmdOrCtrl+Shift+S", kAccelControl | kAccelShift, "s"},
      {"Ctrl+Tab", kAccelControl, "Tab"},
      {"Ctrl+Shift+Tab", kAccelControl | kAccelShift, "Tab"},
      {"CmdOrCtrl+=", kAccelControl, "equal"},
      {"CmdOrCtrl+-", kAccelControl, "minus"},
      {"CmdOrCtrl+.", kAccelControl, "period"},
      {"CmdOrCtrl+[", kAccelControl, "bracketleft"},
      {"CmdOrCtrl+]", kAccelControl, "bracketright"},
      {"CmdOrCtrl++", kAccelControl, "plus"},
      {"Alt+CmdOrCtrl+U", kAccelControl | kAccelAlt, "u"},
      {"Ctrl+CmdOrCtrl+F", kAccelControl, "f"},  // the same key twice counts once
      {"F11", 0, "F11"},
      {"CmdOrCtrl+0", kAccelControl, "0"},
  };
  for (const auto& c : cases) {
    auto a = parse_menu_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->mods, c.mods) << c.text;
    EXPECT_EQ(a->key, c.key) << c.text;
  }
  // A text needs exactly one known key, and it must come last: "T+Ctrl" has it first and
  // "Ctrl+T+U" has two. "Ctrl++T" is refused although "CmdOrCtrl++" parses, because a plus counts
  // as the key only at the end.
  for (const char* bad : {"", "Ctrl+", "CmdOrCtrl", "T+Ctrl", "Ctrl+Bogus", "Ctrl+T+U", "F25", "Ctrl++T"})
    EXPECT_FALSE(parse_menu_accelerator(bad)) << bad;
}

TEST(MenuModel, AnAcceleratorNamedTwiceActsForTheFirstItemOnly) {
  const MenuBar bar = {
      MenuItem::submenu("View", {MenuItem::item("zoom_reset", "Actual Size", "CmdOrCtrl+0"),
                                 MenuItem::item("fullscreen", "Full Screen", "Ctrl+CmdOrCtrl+F")}),
      MenuItem::submenu("Edit", {MenuItem::standard(PredefinedItem::Copy), MenuItem::separator(),
                                 MenuItem::item("find", "Find…", "CmdOrCtrl+F")}),
      MenuItem::submenu("Window", {MenuItem::item("open", "Open", "CmdOrCtrl+0"),
                                   MenuItem::submenu("Sub", {MenuItem::item("deep", "Deep", "Alt+F11")}, "sub")}),
  };
  auto bound = bound_accelerators(bar);
  ASSERT_TRUE(bound) << bound.error();
  std::vector<std::string> ids;
  // The predefined Copy item is bound without an id of its own, so a placeholder marks its
  // position in the order.
  for (const auto& b : *bound) ids.push_back(b.id.empty() ? "(copy)" : b.id);
  // Full Screen's Ctrl+F comes first in menu order, so Find's goes.
  EXPECT_EQ(ids, (std::vector<std::string>{"zoom_reset", "fullscreen", "(copy)", "deep"}));

  // One unreadable accelerator fails the whole bar instead of being skipped.
  const MenuBar broken = {MenuItem::submenu("File", {MenuItem::item("x", "X", "Ctrl+Nope")})};
  EXPECT_FALSE(bound_accelerators(broken));
}

}  // namespace
