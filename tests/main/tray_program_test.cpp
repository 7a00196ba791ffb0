// The running program's tray, read by the test desktop's StatusNotifier
// host: the menu item for item, the tooltip, and Quit ending the program
// with status 0.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/gobj.h"
#include "support/main_loop_wait.h"
#include "support/tray.h"
#include "menu_expectation.h"

namespace {

using namespace std::chrono_literals;

TEST(TrayOfTheProgram, MenuTooltipAndQuit) {
  const std::string exe = std::string(VB_BINARY_DIR) + "/velbora-test";
  vb::GErr error;
  vb::GPtr<GSubprocess> proc(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, vb::out(error), exe.c_str(), nullptr));
  ASSERT_TRUE(proc) << (error ? error->message : "spawn failed");

  auto item = vb::test::wait_for_tray_item(30s);
  ASSERT_TRUE(item);
  auto menu = vb::test::tray_menu(*item);
  ASSERT_TRUE(menu) << menu.error();
  tray_expectation::expect_menu(*menu, true);

  auto props = vb::test::tray_properties(*item);
  ASSERT_TRUE(props) << props.error();
  EXPECT_EQ((*props)["ToolTip"][2], "Velbora");
  EXPECT_EQ((*props)["Status"], "Active");
  EXPECT_EQ((*props)["Menu"], "/MenuBar");

  ASSERT_TRUE(vb::test::tray_click(*item, "Quit Velbora"));
  ASSERT_TRUE(vb::test::wait_until([&] { return g_subprocess_get_identifier(proc.get()) == nullptr; }, 20s));
  EXPECT_TRUE(g_subprocess_get_if_exited(proc.get()))
      << "signal " << (g_subprocess_get_if_signaled(proc.get()) ? g_subprocess_get_term_sig(proc.get()) : 0);
  EXPECT_EQ(g_subprocess_get_exit_status(proc.get()), 0);
}

}  // namespace
