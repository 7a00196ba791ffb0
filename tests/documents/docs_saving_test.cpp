// Saving documents to disk inside real document windows on the test desktop,
// with the real write-back and export commands against the stand-in service
// and editor: Save on a local file, the first Save of a new document through
// the save dialog, Save As that converts, copies or keeps the format, the
// close question's saving answers, a page that stops while it saves, the
// export data command's errors, an export that cannot be written, and
// printing.
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include "docs_saving_fixture.h"
#include "docs_test_app.h"
#include "documents/doc_closing.h"
#include "documents/doc_menu.h"
#include "documents/doc_saving.h"
#include "documents/doc_write_back.h"
#include "main/app_commands.h"
#include "main/app_config.h"
#include "main/shared.h"
#include "main/window_events.h"
#include "platform/autostart.h"
#include "platform/dirs.h"
#include "shell/permissions.h"
#include "support/temp_files.h"

namespace vb::docs {
using platform::App;

// Runs saving from end to end: a document is opened in a real window, edited by script, and saved
// through a command, the menu or the close question. The App is built on first use and then shared
// by every test in the process. Page, service and disk answer later, so the tests poll with
// wait_until and only then compare the record, the files in the test folder and the bytes the
// service holds. Dialogs have to be answered in the order in which they appear, since the next
// step waits for the answer.
App& app() {
  static App& a = make_docs_test_app("com.velbora.desktop.docsavingtest");
  return a;
}

namespace {

TEST_F(DocsSaving, SaveOnALocalFileWritesTheServiceVersionToDisk) {
  const std::string path = dir.at("Notes.docx");
  test::write_text(path, "PK\x03\x04 first");
  const std::string label = open_local(path, "Notes.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  ASSERT_TRUE(editor_js(label, "ed.type(' more'); return 0;"));
  cmd(label, {{"op", "save"}, {"req", 1}});
  // A local document has an id on the service too, because its edits are saved there first and
  // then written back to the file.
  const std::string id = *record_of(label)->server_id;
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto on_disk = test::read_text(path);
        // Both halves are needed. Before the save, file and service may already agree on the old
        // bytes, and the ending alone would not show that the file holds just what the service
        // has.
        return on_disk.ends_with(" more") && on_disk == service_bytes(id);
      },
      60s))
      << test::read_text(path);
  // The record may be updated a little after the bytes can be seen on disk, so this is waited for
  // separately.
  EXPECT_TRUE(test::wait_until([&] { return record_of(label)->disk_version > 1; }, 30s));
  EXPECT_FALSE(record_of(label)->write_error);
}

TEST_F(DocsSaving, SaveAsConvertsALocalFileAndCopiesACloudOne) {
  const std::string path = dir.at("Report.docx");
  test::write_text(path, "PK\x03\x04 report");
  const std::string label = open_local(path, "Report.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  save_in_format(app(), label, dir.at("Report.odt"), "docx", false, false);
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = record_of(label);
        // A conversion moves the window to the new file, so the changed target is the sign that it
        // has finished.
        return r && r->target == DocTarget{LocalTarget{dir.at("Report.odt")}};
      },
      60s));
  EXPECT_EQ(record_of(label)->name, "Report.odt");
  EXPECT_EQ(record_of(label)->ext, "odt");
  // The docx is left where it was; only the window has moved on to the odt.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_NE(test::read_text(dir.at("Report.odt")).find("converted to odt"), std::string::npos);

  add_file(kOfficeId, "Plan.docx", "cloud plan", 3);
  const std::string cloud = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(cloud)) << card(cloud);
  // The format stays docx here, which for a local document would repoint the window. A cloud
  // document keeps its target and only gets a copy on disk.
  save_in_format(app(), cloud, dir.at("Plan.docx"), "docx", false, false);
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(dir.at("Plan.docx")); }, 60s));
  EXPECT_EQ(test::read_text(dir.at("Plan.docx")), "cloud plan");
  EXPECT_EQ(record_of(cloud)->target, DocTarget{OfficeTarget{kOfficeId}}) << "a cloud Save As is a copy";
  EXPECT_TRUE(test::wait_until([&] { return toast(cloud) == "Saved \u201cPlan.docx\u201d"; }, 30s)) << toast(cloud);
}

TEST_F(DocsSaving, TheFirstSaveOfANewDocumentGoesThroughTheDialogAndKeepsTheWindow) {
  const std::string label = open_new();
  ASSERT_TRUE(loaded(label)) << card(label);
  ASSERT_TRUE(edited(label, "first draft"));
  // A new document has no file to write to, so a plain Save has to ask for a path first.
  doc_menu_action(app(), label, "save");  // the menu's Save, as Ctrl+S
  const auto seen = answer_file_chooser(dir.at("Draft.docx"));
  EXPECT_EQ(seen.title, "Save As");
  EXPECT_EQ(seen.name, "Untitled.docx");
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = record_of(label);
        return r && r->target == DocTarget{LocalTarget{dir.at("Draft.docx")}};
      },
      60s));
  // The window is pointed at the file and closes only when asked to.
  EXPECT_FALSE(record_of(label)->closing) << "a plain Save closed the window";
  EXPECT_TRUE(app().has_window(label));
  EXPECT_EQ(record_of(label)->name, "Draft.docx");
  EXPECT_NE(test::read_text(dir.at("Draft.docx")).find("first draft"), std::string::npos);
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Saved"; }, 30s)) << toast(label);
}

TEST_F(DocsSaving, SaveAsInTheOwnFormatRepointsTheWindow) {
  const std::string label = open_loaded_local("Old.docx", "PK\x03\x04 old");
  ASSERT_TRUE(edited(label, " newer"));
  doc_menu_action(app(), label, "save_as");
  // Chosen and current format are both docx, so this is neither a copy nor a conversion, and the
  // record takes over the new path.
  const auto seen = answer_file_chooser(dir.at("Old copy.docx"));
  EXPECT_EQ(seen.title, "Save As");
  EXPECT_EQ(seen.name, "Old.docx");
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = record_of(label);
        return r && r->target == DocTarget{LocalTarget{dir.at("Old copy.docx")}};
      },
      60s));
  const auto r = record_of(label);
  EXPECT_EQ(r->name, "Old copy.docx");
  EXPECT_EQ(r->ext, "docx");
  EXPECT_TRUE(r->stamp);
  EXPECT_FALSE(r->closing);
  // The edit was never saved before Save As, so the new file must come from the editor's current
  // content and not from the old file.
  EXPECT_NE(test::read_text(dir.at("Old copy.docx")).find(" newer"), std::string::npos);
}

TEST_F(DocsSaving, TheCloseQuestionsSavingAnswersSaveThenClose) {
  // "Save" of the unsaved question: the editor saves, then the window goes.
  add_file(kOfficeId, "Plan.docx", "cloud plan", 3);
  const std::string cloud = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(cloud)) << card(cloud);
  ASSERT_TRUE(edited(cloud, " more"));
  app().close(cloud);
  EXPECT_EQ(answer_message(0).title, "Do you want to save the changes you made to \u201cPlan.docx\u201d?");
  // Record and window go separately, so both are waited for.
  EXPECT_TRUE(test::wait_until([&] { return !record_of(cloud) && !app().has_window(cloud); }, 60s));
  // The edit has reached the service although the window is gone, so the close did wait for the
  // save.
  EXPECT_NE(service_bytes(kOfficeId).find(" more"), std::string::npos);

  // "Save As…" of the write-trouble question: the dialog, then the window
  // goes once the copy is on disk.
  const std::string local = open_loaded_local("Stuck.docx", "PK\x03\x04 stuck");
  ASSERT_TRUE(edited(local, " unsaved"));
  // The trouble is set up by hand: an unwritten version 9 together with an error text makes the
  // close ask about the failed write instead of the usual question.
  docs().windows.with([&](auto& w) {
    w.at(local).pending_write = PendingWrite{9, "bytes"};
    w.at(local).write_error = "Couldn\u2019t save \u201cStuck.docx\u201d to disk: Permission denied.";
  });
  app().close(local);
  const auto asked = answer_message(0);
  EXPECT_EQ(asked.title, "\u201cStuck.docx\u201d could not be saved to disk");
  // rfind with position 0 tests for a prefix. The stored error has to open the text word for word,
  // followed by an empty line.
  EXPECT_EQ(asked.text.rfind("Couldn\u2019t save \u201cStuck.docx\u201d to disk: Permission denied.\n\n", 0),
            0u)
      << asked.text;
  EXPECT_EQ(answer_file_chooser(dir.at("Rescued.docx")).title, "Save As");
  EXPECT_TRUE(test::wait_until([&] { return !record_of(local); }, 60s));
  EXPECT_NE(test::read_text(dir.at("Rescued.docx")).find(" unsaved"), std::string::npos);
}

TEST_F(DocsSaving, APageThatStopsFailsItsSavesAndOffersReloadOrClose) {
  add_file(kOfficeId, "Plan.docx", "cloud plan", 3);
  // With no answer from the editor the save stays in pending_saves, which gives the test time to
  // stop the page while something waits for it.
  options({{"editor", {{"save", "silent"}}}});  // the editor never answers a save
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  ASSERT_TRUE(edited(label, " more"));
  // Closing all windows, rather than this one, makes the save part of a quit, which must later be
  // called off.
  close_all_doc_windows(app());
  EXPECT_EQ(answer_message(0).title, "Do you want to save the changes you made to \u201cPlan.docx\u201d?");
  // The page may be stopped only once the save is under way; any earlier and there would be
  // nothing to fail.
  ASSERT_TRUE(test::wait_until([&] { return !record_of(label)->pending_saves.empty(); }, 30s));

  webkit_web_view_terminate_web_process(app().web_view(label));
  const auto stopped = answer_message(0);  // "Reload"
  EXPECT_EQ(stopped.title, "The document page stopped");
  EXPECT_NE(stopped.text.find("\u201cPlan.docx\u201d"), std::string::npos) << stopped.text;
  // Only the stopped page could have answered these requests, so they are dropped rather than left
  // to hold up a later close.
  EXPECT_TRUE(record_of(label)->pending_saves.empty());
  EXPECT_TRUE(record_of(label)->pending_exports.empty());
  EXPECT_FALSE(docs().quitting) << "the quit waited on a save that cannot come";
  // The page loads again (the stopped one answers no script) and opens the
  // document once more.
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto ready = editor_js(label, "return 1;");
        auto r = record_of(label);
        return ready && *ready == "1" && r && r->loaded;
      },
      60s))
      << card(label);

  // Once more, with "Close": the close question comes as for any close.
  ASSERT_TRUE(edited(label, " again"));
  webkit_web_view_terminate_web_process(app().web_view(label));
  EXPECT_EQ(answer_message(1).title, "The document page stopped");
  // The second button closes without saving. The editor still never answers a save, so a close
  // that tried one would not finish.
  EXPECT_EQ(answer_message(1).title, "Do you want to save the changes you made to \u201cPlan.docx\u201d?");
  EXPECT_TRUE(test::wait_until([&] { return !record_of(label) && !app().has_window(label); }, 30s));
}

TEST_F(DocsSaving, ExportDataErrors) {
  add_file(kOfficeId, "Plan.docx", "cloud plan", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  // Dumping as JSON adds the quotes, so the handle can be put straight into the script text as a
  // string.
  const std::string h = json(handle_of(label)).dump();
  docs().windows.with([&](auto& w) {
    // A copy request without a target is entered by hand, to reach the check that comes after the
    // lookup.
    w.at(label).pending_exports[41] = ExportRequest{std::nullopt, ExportPurpose::copy};
  });
  struct Case {
    const char* what;
    std::string headers;
    std::string answer;
  };
  // The order of the rows matters. The first fails on the handle and leaves request 41 in place,
  // the fifth takes it out, and the sixth then no longer finds it. "7x" is no number at all, while
  // "+7" is read as 7, which nobody asked for.
  const Case cases[] = {
      {"another document's handle", "{'x-doc-handle': '" + std::string(32, 'e') + "', 'x-doc-req': '41'}",
       "error: forbidden"},
      {"no request id", "{'x-doc-handle': " + h + "}", "error: missing req"},
      {"a request id with a tail", "{'x-doc-handle': " + h + ", 'x-doc-req': '7x'}", "error: missing req"},
      {"a request nobody made", "{'x-doc-handle': " + h + ", 'x-doc-req': '+7'}", "error: unknown request"},
      {"a request without a target", "{'x-doc-handle': " + h + ", 'x-doc-req': '41'}", "error: no target"},
      {"the same request twice", "{'x-doc-handle': " + h + ", 'x-doc-req': '41'}", "error: unknown request"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invoke(label, "doc_export_data", "{data: 'AAEC'}", c.headers), c.answer) << c.what;
  // Request 41 is used up by now, yet the answer is about the data: it is decoded before the
  // request is looked up.
  EXPECT_EQ(
      invoke(label, "doc_export_data", "{data: '!!'}", "{'x-doc-handle': " + h + ", 'x-doc-req': '41'}"),
      "error: bad base64");
}

TEST_F(DocsSaving, AnUnwritableTargetIsReportedAndStopsTheQuit) {
  add_file(kOfficeId, "Plan.docx", "cloud plan", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  // The folder "missing" is never created, so the write fails because of the path and not because
  // of permissions.
  const std::string target = dir.at("missing/Plan.docx");
  // Set by hand to stand for a quit in progress, which the failed export has to stop.
  docs().quitting = true;
  save_in_format(app(), label, target, "docx", false, false);
  std::vector<std::string> dialogs;
  ASSERT_TRUE(test::wait_until(
      [&] {
        // Dialogs are collected across polls, because those taken in one round are not expected
        // again in the next.
        for (auto& d : take_dialogs()) dialogs.push_back(d);
        return !dialogs.empty();
      },
      60s));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].rfind("Couldn't save the file | " + target + ": No such file or directory", 0), 0u)
      << dialogs[0];
  EXPECT_FALSE(docs().quitting);
  // A failed export leaves the document where it was, on the service.
  EXPECT_EQ(record_of(label)->target, DocTarget{OfficeTarget{kOfficeId}});
}

TEST_F(DocsSaving, PrintFilesGoToAPrivateFolderAndTheSchemeAnswers404) {
  const std::string cache = dir.at("cache");
  // Puts the cache inside the test folder, so that the print folder is made during this test and
  // its mode can be checked.
  g_setenv("XDG_CACHE_HOME", cache.c_str(), TRUE);
  add_file(kOfficeId, "Quarterly report: Q3.docx", "q3", 3);
  const std::string label = open_cloud("Quarterly report: Q3.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  // The print file is named after the record's name, so the export must not start before that name
  // is in place.
  ASSERT_TRUE(test::wait_until([&] { return record_of(label)->name == "Quarterly report: Q3.docx"; }, 30s));
  // Printing passes no target, which an export for a copy may not do; the path is worked out from
  // the cache folder and the name.
  request_export(app(), label, std::nullopt, "pdf", ExportPurpose::print);
  const std::string folder = cache + "/" + dirs::kAppId + "/print";
  // The colon and the docx ending are gone, as print_clean_name does it, and ".pdf" is added.
  const std::string file = folder + "/Quarterly report Q3.pdf";
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(file); }, 60s));
  EXPECT_EQ(test::read_text(file).rfind("%PDF", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode. What is left must be 0700, so other users
  // can't list or open what was printed.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The test desktop has no PDF application: the opener's failure is shown
  // rather than "Preparing to print…" alone.
  EXPECT_TRUE(test::wait_until([&] { return page_text(label, "#vb-bar").find("Couldn\u2019t print: ") != std::string::npos; }, 30s))
      << page_text(label, "#vb-bar");
  // The environment belongs to the whole process, so the setting must not reach tests that run
  // later.
  g_unsetenv("XDG_CACHE_HOME");

  for (const char* path : {"/", "/1.pdf", "/anything"}) {
    const auto r = print_pdf_response(app(), path);
    // The answer is the same for any of these paths, even one that looks like a print file, and
    // the body is empty.
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "") << path;
  }
}

}  // namespace
}  // namespace vb::docs
