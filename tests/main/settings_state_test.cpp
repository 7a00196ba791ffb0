// The desktop settings as the running program changes them.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "main/desktop_settings.h"
#include "main/shared.h"

namespace {

// A file that cannot be read gives "(missing)", which keeps it apart from an empty file.
std::string read_settings(const std::string& path) {
  gchar* text = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &text, &len, nullptr)) return "(missing)";
  std::string s(text, len);
  g_free(text);
  return s;
}

class SettingsState : public ::testing::Test {
 protected:
  void SetUp() override {
    char* d = g_dir_make_tmp("vbsettings-XXXXXX", nullptr);
    root_ = d;
    g_free(d);
    // A configuration directory that does not exist yet.
    g_setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), TRUE);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    (void)!system(cmd.c_str());
  }
  std::string root_;
};

// quick_expense_shortcut is not touched here, so its true is the default. Changing one setting
// must write the whole record from memory, including the shortcut changed just before, which was
// not saved on its own.
TEST_F(SettingsState, SetDocTabsWritesAllThreeValuesAsHeld) {
  vb::Shared shared;
  shared.settings.with([](vb::Settings& s) { s.quick_compose_shortcut = true; });
  vb::set_doc_tabs(shared, true);
  EXPECT_TRUE(shared.settings.with([](vb::Settings& s) { return s.doc_tabs; }));
  EXPECT_EQ(read_settings(root_ + "/config/com.velbora.desktop/settings.json"),
            "{\n  \"quick_compose_shortcut\": true,\n  \"quick_expense_shortcut\": true,\n  \"doc_tabs\": true\n}");
  EXPECT_EQ(vb::load_desktop_settings(), (vb::Settings{true, true, true}));
}

TEST_F(SettingsState, APoisonedLockChangesNothing) {
  vb::Shared shared;
  // With the lock poisoned the settings cannot be relied on, so set_doc_tabs must not write a
  // file. The path was never created, hence "(missing)".
  shared.settings.poison();
  vb::set_doc_tabs(shared, true);
  EXPECT_EQ(read_settings(root_ + "/config/com.velbora.desktop/settings.json"), "(missing)");
}

}  // namespace
