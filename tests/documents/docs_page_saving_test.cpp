// The document page's saving half inside real document windows: saves
// through the editor and the write-back they lead to, syncs joining a running
// one, export by format and the editor's own downloads, and the release of a
// linked file that never loses a saved version.
#include "doc_page_fixture.h"

namespace vb::docs {
namespace {

TEST_F(DocsPageScript, SyncsDuringARunGiveOneMoreRun) {
  const std::string label = open_new();
  ASSERT_TRUE(loaded(label)) << card(label);
  const std::string id = *record_of(label)->server_id;
  const std::string meta_path = "/v1/office/files/" + id;
  write_gate->close();

  // A version the editor saved: the sync writes it back (and is held there).
  add_file(id, "Untitled.docx", "second", 2);
  const long since = stand_in.last_seq();
  cmd(label, {{"op", "sync"}});
  ASSERT_TRUE(test::wait_until([&] { return written->size() == 1; }, 30s));
  // Two more asks while it runs, and a newer version meanwhile.
  add_file(id, "Untitled.docx", "third", 3);
  cmd(label, {{"op", "sync"}});
  cmd(label, {{"op", "sync"}});
  ASSERT_TRUE(run_js(label, "return 0;"));  // both page calls were heard
  EXPECT_EQ(requests(is("GET", meta_path), since).size(), 1u) << "nothing ran beside the held sync";
  write_gate->open();
  ASSERT_TRUE(test::wait_until([&] { return written->size() == 2; }, 30s));
  const auto w = written->all();
  EXPECT_EQ(w[0].version, "2");
  EXPECT_EQ(w[0].bytes, "second");
  EXPECT_EQ(w[1].version, "3");
  EXPECT_EQ(w[1].bytes, "third");
  std::size_t runs = 0;
  for (const auto& e : requests(is("GET", meta_path), since))
    if (e.value("seq", 0L) <= w[1].seq) ++runs;
  EXPECT_EQ(runs, 2u) << "one more run, not two";
  EXPECT_TRUE(test::wait_until([&] { return record_of(label)->version == 3; }));
}

TEST_F(DocsPageScript, ExportByFormatAndTheEditorsOwnDownloads) {
  add_file(kOfficeId, "Plan.docx", "hello", 3);
  const long opened_since = stand_in.last_seq();
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  // As it loads, the page fetches the document once for its offline copy;
  // that fetch must have arrived before the exports' own are counted.
  ASSERT_TRUE(stand_in.wait_for_request(is("GET", "/v1/office/files/" + kOfficeId + "/download"), 30s,
                                        opened_since));
  struct Case {
    std::string fmt;
    std::string method, path;  // the request that fetched the bytes
    std::string bytes;
  };
  const Case cases[] = {
      {"docx", "GET", "/v1/office/files/" + kOfficeId + "/download", "hello"},
      {"pdf", "POST", "/v1/office/files/" + kOfficeId + "/convert", "%PDF-1.7 stand-in\nhello"},
      {"odt", "POST", "/v1/office/files/" + kOfficeId + "/convert", "converted to odt\nhello"},
  };
  int req = 10;
  for (const auto& c : cases) {
    exported->clear();
    const long since = stand_in.last_seq();
    cmd(label, {{"op", "export"}, {"req", ++req}, {"fmt", c.fmt}});
    ASSERT_TRUE(test::wait_until([&] { return exported->size() == 1; }, 30s)) << c.fmt;
    const auto e = exported->all()[0];
    EXPECT_EQ(e.req, std::to_string(req)) << c.fmt;
    EXPECT_EQ(e.version, "3") << c.fmt;
    EXPECT_EQ(e.bytes, c.bytes) << c.fmt;
    auto fetched = requests(is(c.method, c.path), since);
    ASSERT_EQ(fetched.size(), 1u) << c.fmt;
    if (c.method == "POST") {
      EXPECT_EQ(fetched[0].value("query", ""), "to=" + c.fmt);
    }
    EXPECT_TRUE(requests(is("POST", "/v1/office/files/" + kOfficeId + "/convert"), since).size() ==
                (c.method == "POST" ? 1u : 0u))
        << c.fmt << ": the document's own format is never converted";
  }

  // A format the service refuses: the export fails with the service's word.
  cmd(label, {{"op", "export"}, {"req", 20}, {"fmt", "exe"}});
  std::vector<std::string> dialogs;
  EXPECT_TRUE(test::wait_until(
      [&] {
        for (auto& d : take_dialogs()) dialogs.push_back(d);
        return !dialogs.empty();
      },
      30s));
  EXPECT_EQ(dialogs, std::vector<std::string>{
                         "The document could not be exported | Something went wrong. Try again."});

  // The editor's own Download As and Print go to the native dialogs; an
  // address outside the editor's is not followed.
  ASSERT_TRUE(editor_js(label,
                        "ed.downloadAs('export', '/next/home'); ed.downloadAs('export'); "
                        "ed.downloadAs('print'); return 0;"));
  ASSERT_TRUE(test::wait_until([&] { return actions->size() == 2; }, 30s));
  EXPECT_EQ(actions->all(), (std::vector<std::string>{"save_copy", "print"}));
}

TEST_F(DocsPageScript, SavingALocalFileReportsWhatTheWriteBackSaid) {
  char* d = g_dir_make_tmp("vbsave-XXXXXX", nullptr);
  const std::string path = std::string(d) + "/Notes.docx";
  g_free(d);
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "PK\x03\x04", 4, nullptr));
  const std::string label = open_local(path, "Notes.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  struct Case {
    json answer;
    std::string toast, dialog;  // what the window shows
  };
  const Case cases[] = {
      {{{"status", "written"}, {"error", nullptr}}, "Saved", ""},
      {{{"status", "queued"}, {"disk_version", 1}, {"error", "Disk full"}},
       "",
       "\u201cNotes.docx\u201d was not saved | Disk full"},
      {{{"status", "queued"}, {"disk_version", 1}, {"error", nullptr}},
       "",
       "\u201cNotes.docx\u201d was not saved | The file could not be written to disk."},
      // A conflict has its own question; the save only stops.
      {{{"status", "conflict"}, {"disk_version", 1}, {"error", nullptr}}, "", ""},
  };
  int req = 0;
  for (const auto& c : cases) {
    {
      std::lock_guard lock(*write_answer_mutex);
      *write_answer = c.answer;
    }
    written->clear();
    ASSERT_TRUE(run_js(label, "document.getElementById('vb-toast').textContent = ''; return 0;"));
    ASSERT_TRUE(editor_js(label, "ed.type(' more'); return 0;"));
    cmd(label, {{"op", "save"}, {"req", ++req}});
    ASSERT_TRUE(test::wait_until([&] { return written->size() >= 1; }, 60s)) << c.answer.dump();
    if (!c.toast.empty()) {
      EXPECT_TRUE(test::wait_until([&] { return toast(label) == c.toast; }, 30s)) << c.answer.dump();
    }
    std::vector<std::string> dialogs;
    if (!c.dialog.empty()) {
      EXPECT_TRUE(test::wait_until(
          [&] {
            for (auto& d : take_dialogs()) dialogs.push_back(d);
            return !dialogs.empty();
          },
          30s));
      EXPECT_EQ(dialogs, std::vector<std::string>{c.dialog}) << c.answer.dump();
    }
    EXPECT_EQ(written->all()[0].bytes.substr(written->all()[0].bytes.size() - 5), " more") << c.answer.dump();
  }
  g_unlink(path.c_str());
}

TEST_F(DocsPageScript, ReleaseWritesTheSavedVersionBeforeDeletingTheServiceCopy) {
  const std::string label = open_new();
  ASSERT_TRUE(loaded(label)) << card(label);
  const std::string id = *record_of(label)->server_id;
  docs().windows.with([&](auto& w) { w.at(label).closing = true; });

  // The editor saved a version that no write-back has carried home yet.
  add_file(id, "Untitled.docx", "saved edit", 2);
  const long since = stand_in.last_seq();
  cmd(label, {{"op", "release"}});
  ASSERT_TRUE(test::wait_until([&] { return removed->size() == 1; }, 30s)) << "the page reports released";
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ(written->all()[0].version, "2");
  EXPECT_EQ(written->all()[0].bytes, "saved edit");
  auto deletes = requests(is("DELETE", "/v1/office/files/" + id), since);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_GT(deletes[0].value("seq", 0L), written->all()[0].seq) << "written first, deleted after";
  EXPECT_TRUE(stored(id).is_null() || !stored(id).contains("version")) << stored(id).dump();
}

TEST_F(DocsPageScript, ASavedVersionThatCannotBeWrittenInTimeKeepsTheServiceCopy) {
  const std::string label = open_new();
  ASSERT_TRUE(loaded(label)) << card(label);
  const std::string id = *record_of(label)->server_id;
  docs().windows.with([&](auto& w) { w.at(label).closing = true; });

  write_gate->close();
  add_file(id, "Untitled.docx", "saved edit", 2);
  const long since = stand_in.last_seq();
  cmd(label, {{"op", "release"}});
  ASSERT_TRUE(test::wait_until([&] { return removed->size() == 1; }, 30s)) << "released all the same";
  ASSERT_EQ(written->size(), 1u) << "the write-back was on its way";
  write_gate->open();
  auto kept = [&] {
    for (const auto& a : commands->all())
      if (a.rfind("debug: release: kept the service copy of \u201cUntitled.docx\u201d", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(test::wait_until(kept, 30s));
  EXPECT_TRUE(requests(is("DELETE", "/v1/office/files/" + id), since).empty());
  EXPECT_EQ(stored(id).value("version", ""), "2") << "the saved version stays on the service";
}

}  // namespace
}  // namespace vb::docs
