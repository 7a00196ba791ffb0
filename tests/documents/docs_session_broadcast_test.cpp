// Open document windows kept in step with the offline store: the session
// broadcast puts the sync text into the titles of offline-copy windows (and
// takes it out at "All synced"), and a window whose offline copy the
// service's version replaced reloads and says so.
#include "doc_page_fixture.h"
#include "documents/doc_commands.h"

namespace vb::docs {
namespace {

std::string title_of(const std::string& label) {
  GtkWindow* w = app().gtk_window(label);
  const char* t = w ? gtk_window_get_title(w) : nullptr;
  return t ? t : "(none)";
}

TEST_F(DocsPageScript, TheSyncTextFollowsOfflineCopiesInTheirTitles) {
  static std::string sync_text;
  docs_services().sync_status_text = [](App&) { return sync_text; };
  add_file(kOfficeId, "Plan.docx", "hello", 1);
  const std::string cloud = open_cloud("Plan.docx");
  const std::string copy_path = "/tmp/vb-broadcast/" + kOfficeId + ".vbcache";
  const std::string copy = next_label();
  open_document_window(app(), LocalTarget{copy_path}, "Notes.docx", "docx", std::string(kOfficeId));
  ASSERT_TRUE(test::wait_until([&] { return title_of(copy) == "Notes.docx \u2014 Velbora Docs"; }));

  struct Step {
    std::string text, copy_title;
  };
  const Step steps[] = {
      {"2 changes waiting to sync", "Notes.docx \u2014 Velbora Docs (2 changes waiting to sync)"},
      {"Syncing\u2026", "Notes.docx \u2014 Velbora Docs (Syncing\u2026)"},
      {"All synced", "Notes.docx \u2014 Velbora Docs"},
  };
  for (const auto& s : steps) {
    sync_text = s.text;
    broadcast_session(app());
    EXPECT_EQ(title_of(copy), s.copy_title) << s.text;
    EXPECT_EQ(record_of(copy)->title_note.has_value(), s.text != "All synced") << s.text;
    // A window that shows no offline copy keeps its title.
    EXPECT_FALSE(record_of(cloud)->title_note) << s.text;
    EXPECT_EQ(title_of(cloud).find('('), std::string::npos) << title_of(cloud);
  }
}

TEST_F(DocsPageScript, AReplacedOfflineCopyReloadsAndSaysSo) {
  const std::string copy_path = "/tmp/vb-replaced/" + kOfficeId + ".vbcache";
  const std::string copy = next_label();
  open_document_window(app(), LocalTarget{copy_path}, "Notes.docx", "docx", std::string(kOfficeId));
  const std::string other = open_new();
  ASSERT_TRUE(test::wait_until([&] { return !card(copy).empty() && card(copy) != "?"; }, 60s));

  // A copy no window shows changes nothing.
  keep_server_version_task(app(), "/tmp/vb-replaced/other.vbcache");
  // The path as the offline store spells it may differ in its separators.
  keep_server_version_task(app(), "/tmp//vb-replaced/./" + kOfficeId + ".vbcache");
  ASSERT_TRUE(test::wait_until([&] { return toast(copy) == "Showing the Velbora version."; }, 30s))
      << toast(copy);
  EXPECT_NE(toast(other), "Showing the Velbora version.");
}

}  // namespace
}  // namespace vb::docs
