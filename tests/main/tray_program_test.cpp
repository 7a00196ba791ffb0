// The running program's tray, read by the test desktop's StatusNotifier
// host: the menu item for item, the tooltip, the documents item following
// the offline store, and Quit ending the program with status 0.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "common/secure_storage.h"
#include "offline/offline_key.h"
#include "offline/offline_state.h"
#include "offline/outbox.h"
#include "platform/gobj.h"
#include "support/main_loop_wait.h"
#include "support/tray.h"
#include "menu_expectation.h"

namespace {

using namespace std::chrono_literals;

// Runs the built program as a child process and observes it only from outside, through the tray
// item it registers. Both tests take the same path: spawn the child, wait for its item, read the
// menu, click "Quit Velbora" and wait for the process to end. The second one prepares a data
// folder, a keyring entry and an outbox before the spawn, because the child takes its environment
// and stored state from what exists when it starts.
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
  // GLib returns a null identifier once it has noticed the child's exit. The exit queries that
  // follow are only valid after that point, so this wait has to come first.
  ASSERT_TRUE(vb::test::wait_until([&] { return g_subprocess_get_identifier(proc.get()) == nullptr; }, 30s));
  EXPECT_TRUE(g_subprocess_get_if_exited(proc.get()))
      << "signal " << (g_subprocess_get_if_signaled(proc.get()) ? g_subprocess_get_term_sig(proc.get()) : 0);
  EXPECT_EQ(g_subprocess_get_exit_status(proc.get()), 0);
}

// Returns the first label that starts with "Documents: ", and an empty string while no such item
// exists. The polling caller can therefore compare the result directly.
std::string documents_label(const nlohmann::json& menu) {
  for (const auto& child : menu.value("children", nlohmann::json::array())) {
    const std::string label = child["properties"].value("label", "");
    if (label.rfind("Documents: ", 0) == 0) return label;
  }
  return {};
}

// Two uploads wait in the outbox (each on a question to the user) when the
// program starts; its first check of the service refreshes the status, and
// the tray's documents item shows it.
TEST(TrayOfTheProgram, DocumentsItemShowsTheSyncStatus) {
  ASSERT_GE(sodium_init(), 0);
  vb::GStr data(g_dir_make_tmp("vb-tray-data-XXXXXX", nullptr));
  ASSERT_TRUE(data);
  // Set before the offline folder is resolved and before the spawn, since the child inherits the
  // environment as it stands at that moment.
  g_setenv("XDG_DATA_HOME", data.get(), TRUE);
  vb::OfflineKey key;
  randombytes_buf(key.data(), key.size());
  // The length macro counts the terminating zero: 32 key bytes give 44 base64 characters, so the
  // buffer holds 45.
  char encoded[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  // The keyring entry and write_outbox below must carry the same key, or the stored outbox would
  // not match the key the child finds.
  ASSERT_TRUE(vb::keyring_set(vb::offline::kOfflineKeyEntry, encoded));
  const std::string dir = vb::offline::default_offline_dir();
  vb::offline::make_offline_dirs(dir);
  vb::offline::Outbox outbox;
  // These two entries are where the 2 in the awaited label comes from.
  outbox.items.push_back(vb::offline::Upload{"f1", "Plan.xlsx", "7", 1, true});
  outbox.items.push_back(vb::offline::Upload{"f2", "Notes.docx", "3", 2, true});
  ASSERT_TRUE(vb::offline::write_outbox(dir + "/" + std::string(vb::offline::kOutboxFile), key, outbox));

  const std::string exe = std::string(VB_BINARY_DIR) + "/velbora-test";
  vb::GErr error;
  vb::GPtr<GSubprocess> proc(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, vb::out(error), exe.c_str(), nullptr));
  ASSERT_TRUE(proc) << (error ? error->message : "spawn failed");
  auto item = vb::test::wait_for_tray_item(30s);
  ASSERT_TRUE(item);
  std::string label;
  // The result of the wait is dropped on purpose of the check after it: a timeout then fails with
  // the last label read, and a failed menu read keeps the previous label.
  vb::test::wait_until(
      [&] {
        auto menu = vb::test::tray_menu(*item);
        if (menu) label = documents_label(*menu);
        return label == "Documents: 2 changes waiting to sync";
      },
      60s);
  EXPECT_EQ(label, "Documents: 2 changes waiting to sync");

  ASSERT_TRUE(vb::test::tray_click(*item, "Quit Velbora"));
  ASSERT_TRUE(vb::test::wait_until([&] { return g_subprocess_get_identifier(proc.get()) == nullptr; }, 30s));
  // Removed only after the child has ended, so that later children of this process do not inherit
  // the folder.
  g_unsetenv("XDG_DATA_HOME");
}

}  // namespace
