// Saving documents to disk inside real document windows on the test desktop,
// with the real write-back and export commands against the stand-in service
// and editor: Save on a local file, Save As that converts or copies, an
// export that cannot be written, and printing.
#include <sys/stat.h>

#include "doc_page_fixture.h"
#include "docs_test_app.h"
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

App& app() {
  static App& a = make_docs_test_app("com.velbora.desktop.docsavingtest");
  return a;
}

namespace {

class DocsSaving : public DocsPageScript {
 protected:
  void SetUp() override {
    DocsPageScript::SetUp();
    // The fixture's recording stand-ins give way to the program's own commands.
    install_write_back_commands(app());
    install_saving_commands(app());
  }
  std::string service_bytes(const std::string& id) {
    const json f = stored(id);
    gsize n = 0;
    guchar* raw = g_base64_decode(f.value("content_b64", "").c_str(), &n);
    std::string out(reinterpret_cast<char*>(raw), n);
    g_free(raw);
    return out;
  }
  test::TempDir dir{"vb-saving"};
};

TEST_F(DocsSaving, SaveOnALocalFileWritesTheServiceVersionToDisk) {
  const std::string path = dir.at("Notes.docx");
  test::write_text(path, "PK\x03\x04 first");
  const std::string label = open_local(path, "Notes.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  ASSERT_TRUE(editor_js(label, "ed.type(' more'); return 0;"));
  cmd(label, {{"op", "save"}, {"req", 1}});
  const std::string id = *record_of(label)->server_id;
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto on_disk = test::read_text(path);
        return on_disk.ends_with(" more") && on_disk == service_bytes(id);
      },
      60s))
      << test::read_text(path);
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
        return r && r->target == DocTarget{LocalTarget{dir.at("Report.odt")}};
      },
      60s));
  EXPECT_EQ(record_of(label)->name, "Report.odt");
  EXPECT_EQ(record_of(label)->ext, "odt");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_NE(test::read_text(dir.at("Report.odt")).find("converted to odt"), std::string::npos);

  add_file(kOfficeId, "Plan.docx", "cloud plan", 3);
  const std::string cloud = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(cloud)) << card(cloud);
  save_in_format(app(), cloud, dir.at("Plan.docx"), "docx", false, false);
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(dir.at("Plan.docx")); }, 60s));
  EXPECT_EQ(test::read_text(dir.at("Plan.docx")), "cloud plan");
  EXPECT_EQ(record_of(cloud)->target, DocTarget{OfficeTarget{kOfficeId}}) << "a cloud Save As is a copy";
  EXPECT_TRUE(test::wait_until([&] { return toast(cloud) == "Saved \u201cPlan.docx\u201d"; }, 30s)) << toast(cloud);
}

TEST_F(DocsSaving, AnUnwritableTargetIsReportedAndStopsTheQuit) {
  add_file(kOfficeId, "Plan.docx", "cloud plan", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  const std::string target = dir.at("missing/Plan.docx");
  docs().quitting = true;
  save_in_format(app(), label, target, "docx", false, false);
  std::vector<std::string> dialogs;
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (auto& d : take_dialogs()) dialogs.push_back(d);
        return !dialogs.empty();
      },
      60s));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].rfind("Couldn't save the file | " + target + ": No such file or directory", 0), 0u)
      << dialogs[0];
  EXPECT_FALSE(docs().quitting);
  EXPECT_EQ(record_of(label)->target, DocTarget{OfficeTarget{kOfficeId}});
}

TEST_F(DocsSaving, PrintFilesGoToAPrivateFolderAndTheSchemeAnswers404) {
  const std::string cache = dir.at("cache");
  g_setenv("XDG_CACHE_HOME", cache.c_str(), TRUE);
  add_file(kOfficeId, "Quarterly report: Q3.docx", "q3", 3);
  const std::string label = open_cloud("Quarterly report: Q3.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  ASSERT_TRUE(test::wait_until([&] { return record_of(label)->name == "Quarterly report: Q3.docx"; }, 30s));
  request_export(app(), label, std::nullopt, "pdf", ExportPurpose::print);
  const std::string folder = cache + "/" + dirs::kAppId + "/print";
  const std::string file = folder + "/Quarterly report Q3.pdf";
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(file); }, 60s));
  EXPECT_EQ(test::read_text(file).rfind("%PDF", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The test desktop has no PDF application: the opener's failure is shown
  // rather than "Preparing to print…" alone.
  EXPECT_TRUE(test::wait_until([&] { return page_text(label, "#vb-bar").find("Couldn\u2019t print: ") != std::string::npos; }, 30s))
      << page_text(label, "#vb-bar");
  g_unsetenv("XDG_CACHE_HOME");

  for (const char* path : {"/", "/1.pdf", "/anything"}) {
    const auto r = print_pdf_response(app(), path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "") << path;
  }
}

}  // namespace
}  // namespace vb::docs
