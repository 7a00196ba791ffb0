// A local document's file on disk in the application, with real document
// windows on the stand-in service: the watch that reloads a clean window and
// asks about an edited one, the answers of the conflict question (Keep Mine
// with and without a held version, Reload, Save as Copy cancelled, to a path
// or failing), the copy dialog the question waits for, the retry of a failed
// write, and a write-back of a link the page released before a reload.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "docs_saving_fixture.h"
#include "documents/doc_menu.h"
#include "documents/doc_write_back.h"
#include "documents/write_back.h"

namespace vb::docs {
namespace {

const std::string kOnDisk =
    "It was changed by another app while you were editing it here. Keep your version (it "
    "replaces the file on disk at the next save), reload the version on disk (your edits "
    "here are discarded), or save your version as a separate copy?";
const std::string kWhileWriting =
    "It was changed by another app while you were editing it here. Keep your version (replaces the file on "
    "disk), "
    "reload the version on disk (your edits here are discarded), or save your version as a separate copy?";

class DocsDisk : public DocsSaving {
 protected:
  // One pass of the application's watch, waited for.
  bool watch_once() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    watch_pass(app(), [done] { *done = true; });
    return test::wait_until([&] { return done->load(); }, 30s);
  }
  std::size_t message_dialogs() {
    std::size_t n = 0;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) ++n;
    g_list_free(all);
    return n;
  }
  // Each case's window goes before the next, so its page's later syncs
  // (which would find its file changed again) ask nothing meanwhile.
  void done_with(const std::string& label) {
    app().destroy(label);
    docs().windows.with([&](auto& w) { w.erase(label); });
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data)) gtk_widget_destroy(GTK_WIDGET(w->data));
    g_list_free(all);
  }
  // A loaded local document whose saved version the disk does not take:
  // another program changed the file, and the write-back asks.
  std::string held_conflict(const std::string& name) {
    const std::string label = open_loaded_local(name, "PK\x03\x04 ours");
    EXPECT_TRUE(edited(label, " mine"));
    rewrite_elsewhere(dir.at(name), "theirs");
    doc_menu_action(app(), label, "save");
    EXPECT_TRUE(test::wait_until(
        [&] {
          auto r = record_of(label);
          return r && r->held_write && r->conflict_shown;
        },
        60s));
    return label;
  }
};

TEST_F(DocsDisk, TheWatchReloadsACleanWindowAndAsksAboutAnEditedOne) {
  const std::string clean = open_loaded_local("Clean.docx", "PK\x03\x04 clean");
  rewrite_elsewhere(dir.at("Clean.docx"), "PK\x03\x04 changed elsewhere");
  ASSERT_TRUE(watch_once());
  EXPECT_TRUE(test::wait_until(
      [&] { return toast(clean) == "The file changed on disk; showing the new version"; }, 30s))
      << toast(clean);
  ASSERT_TRUE(loaded(clean)) << card(clean);
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = record_of(clean);
        return r && r->server_id && service_bytes(*r->server_id) == "PK\x03\x04 changed elsewhere";
      },
      30s));
  EXPECT_EQ(message_dialogs(), 0u);

  const std::string edited_label = open_loaded_local("Edited.docx", "PK\x03\x04 edited");
  ASSERT_TRUE(edited(edited_label, " mine"));
  rewrite_elsewhere(dir.at("Edited.docx"), "theirs");
  ASSERT_TRUE(watch_once());
  const auto asked = answer_message(0);  // "Keep Mine", with no version held
  EXPECT_EQ(asked.title, "\u201cEdited.docx\u201d was changed on disk");
  EXPECT_EQ(asked.text, kOnDisk);
  // The next save replaces the other program's change without asking again.
  ASSERT_TRUE(test::wait_until([&] { return record_of(edited_label)->disk_version == 0; }, 30s));
  doc_menu_action(app(), edited_label, "save");
  EXPECT_TRUE(
      test::wait_until([&] { return test::read_text(dir.at("Edited.docx")).ends_with(" mine"); }, 60s))
      << test::read_text(dir.at("Edited.docx"));
  EXPECT_EQ(message_dialogs(), 0u);
}

TEST_F(DocsDisk, TheQuestionWaitsForItsCopyDialogAndTheCopyKeepsItsFormat) {
  const std::string label = open_loaded_local("Report.docx", "PK\x03\x04 report");
  ASSERT_TRUE(edited(label, " mine"));
  rewrite_elsewhere(dir.at("Report.docx"), "theirs");
  ASSERT_TRUE(watch_once());
  EXPECT_EQ(answer_message(2).title, "\u201cReport.docx\u201d was changed on disk");  // "Save as Copy…"
  ASSERT_TRUE(test::wait_until([] { return shown_file_chooser() != nullptr; }, 30s));
  // Passes while the copy dialog is open leave the window alone.
  ASSERT_TRUE(watch_once());
  ASSERT_TRUE(watch_once());
  EXPECT_EQ(message_dialogs(), 0u) << "the question came back over its own copy dialog";
  EXPECT_TRUE(record_of(label)->conflict_shown);

  // No version was held: the page's content is saved in the typed name's
  // format, and the window follows it as after Save As.
  const auto seen = answer_file_chooser(dir.at("Report copy.odt"));
  EXPECT_EQ(seen.title, "Save as Copy");
  EXPECT_EQ(seen.name, "Report (my copy).docx");
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = record_of(label);
        return r && r->target == DocTarget{LocalTarget{dir.at("Report copy.odt")}};
      },
      60s));
  EXPECT_EQ(record_of(label)->ext, "odt");
  EXPECT_EQ(test::read_text(dir.at("Report copy.odt")).rfind("converted to odt\n", 0), 0u);
  EXPECT_TRUE(loaded(label)) << card(label);
}

TEST_F(DocsDisk, AWriteBackOfAReleasedLinkIsSkippedAfterTheReload) {
  const std::string label = open_loaded_local("Notes.docx", "PK\x03\x04 first");
  const std::string old_link = record_of(label)->server_id.value_or("");
  ASSERT_FALSE(old_link.empty());
  reload_from_disk(app(), label, "Reloaded");
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = record_of(label);
        return r && r->loaded && r->server_id && *r->server_id != old_link;
      },
      60s))
      << card(label);
  const DocWindow before = *record_of(label);
  // The released link's last sync arrives late, with a version above the
  // new link's.
  const std::string h = json(handle_of(label)).dump();
  const std::string stale =
      invoke(label, "doc_write_back", "{data: '" + b64("PK\x03\x04 stale") + "'}",
             "{'x-doc-handle': " + h + ", 'x-doc-version': '4', 'x-doc-link': '" + old_link + "'}");
  EXPECT_NE(stale.find("\"status\":\"skipped\""), std::string::npos) << stale;
  EXPECT_EQ(test::read_text(dir.at("Notes.docx")), "PK\x03\x04 first");
  EXPECT_EQ(record_of(label)->version, before.version);
  EXPECT_EQ(record_of(label)->disk_version, before.disk_version);
  // A version that names no link is not taken either; the current link's is.
  EXPECT_NE(
      invoke(label, "doc_write_back", "{data: 'AAEC'}", "{'x-doc-handle': " + h + ", 'x-doc-version': '5'}")
          .find("\"status\":\"skipped\""),
      std::string::npos);
  const std::string current =
      invoke(label, "doc_write_back", "{data: '" + b64("PK\x03\x04 new") + "'}",
             "{'x-doc-handle': " + h + ", 'x-doc-version': '2', 'x-doc-link': '" + *before.server_id + "'}");
  EXPECT_NE(current.find("\"status\":\"written\""), std::string::npos) << current;
  EXPECT_EQ(test::read_text(dir.at("Notes.docx")), "PK\x03\x04 new");
}

TEST_F(DocsDisk, RetryWritesAFailedVersionAndSaysSo) {
  const std::string label = open_loaded_local("Retry.docx", "PK\x03\x04 retry");
  const std::uint64_t next = record_of(label)->disk_version + 1;
  docs().windows.with([&](auto& w) {
    w.at(label).pending_write = PendingWrite{next, "PK\x03\x04 retried"};
    w.at(label).write_error = "Couldn\u2019t save \u201cRetry.docx\u201d to disk: Permission denied.";
  });
  send_doc_cmd(app(), label,
               {{"op", "notice"},
                {"level", "error"},
                {"text", "failed"},
                {"button", "Retry"},
                {"action", "retry_write"}});
  ASSERT_TRUE(test::wait_until([&] { return page_text(label, "#vb-bar") == "failedRetry"; }, 30s));
  // The user presses the bar's "Retry".
  docs_services().doc_menu_action = nullptr;
  ASSERT_TRUE(run_js(label, "document.querySelector('#vb-bar button').click(); return 0;"));
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Saved to disk"; }, 30s)) << toast(label);
  EXPECT_EQ(test::read_text(dir.at("Retry.docx")), "PK\x03\x04 retried");
  EXPECT_FALSE(record_of(label)->pending_write);
  EXPECT_FALSE(record_of(label)->write_error);
  EXPECT_EQ(page_text(label, "#vb-bar").rfind("(hidden)", 0), 0u) << page_text(label, "#vb-bar");
}

TEST_F(DocsDisk, TheConflictAnswers) {
  // Keep Mine with a held version: written over the other program's change.
  std::string label = held_conflict("Keep.docx");
  auto asked = answer_message(0);
  EXPECT_EQ(asked.title, "\u201cKeep.docx\u201d was changed on disk");
  EXPECT_EQ(asked.text, kWhileWriting);
  EXPECT_TRUE(test::wait_until([&] { return test::read_text(dir.at("Keep.docx")).ends_with(" mine"); }, 30s));
  EXPECT_FALSE(record_of(label)->held_write);

  done_with(label);

  // Reload: the other program's version shows; the held one is dropped.
  label = held_conflict("Reload.docx");
  answer_message(1);
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Reloaded the version on disk"; }, 30s));
  ASSERT_TRUE(loaded(label)) << card(label);
  EXPECT_EQ(test::read_text(dir.at("Reload.docx")), "theirs");
  EXPECT_FALSE(record_of(label)->held_write);

  done_with(label);

  // Save as Copy cancelled: the held version waits as a pending write.
  label = held_conflict("Cancel.docx");
  answer_message(2);
  answer_file_chooser(std::nullopt);
  ASSERT_TRUE(test::wait_until([&] { return record_of(label)->pending_write.has_value(); }, 30s));
  EXPECT_EQ(record_of(label)->write_error.value_or(""), "Your latest version is not on disk yet.");
  EXPECT_TRUE(test::wait_until(
      [&] {
        return page_text(label, "#vb-bar") == "Your latest version is not on disk yet.Save as Copy\u2026";
      },
      30s))
      << page_text(label, "#vb-bar");

  done_with(label);

  // Save as Copy to a path: the held version is the copy, and the window
  // edits the copy.
  label = held_conflict("Copy.docx");
  answer_message(2);
  answer_file_chooser(dir.at("Copy (mine).docx"));
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Saved your version as a copy"; }, 30s));
  EXPECT_TRUE(test::read_text(dir.at("Copy (mine).docx")).ends_with(" mine"));
  EXPECT_EQ(record_of(label)->target, DocTarget{LocalTarget{dir.at("Copy (mine).docx")}});
  EXPECT_EQ(test::read_text(dir.at("Copy.docx")), "theirs");

  done_with(label);

  // A copy that cannot be written is reported (a folder where no file can
  // be made, even by root), and the held version is not kept.
  label = held_conflict("Fail.docx");
  answer_message(2);
  answer_file_chooser("/proc/Fail copy.docx");
  const auto failed = answer_message(0);
  EXPECT_NE(failed.title.find("save the copy"), std::string::npos) << failed.title;
  EXPECT_FALSE(record_of(label)->held_write);
  EXPECT_FALSE(record_of(label)->pending_write);
  EXPECT_EQ(record_of(label)->target, DocTarget{LocalTarget{dir.at("Fail.docx")}});
}

}  // namespace
}  // namespace vb::docs
