// Writing saved versions back to local files and watching them on disk, on
// real files in a temporary folder: the version table, conflicts with other
// programs, failed writes kept for retry, sealed offline copies, the size
// limit, a reload that must not discard a version held meanwhile, versions
// of a released link, and a named pipe where a document was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "documents/docs_state.h"
#include "documents/file_stamp.h"
#include "documents/write_back.h"
#include "support/temp_files.h"

namespace vb {
namespace {

using test::TempDir;

struct Fixture {
  TempDir dir{"vb-writeback"};
  Docs docs;
  WriteBackEnv env;
  std::vector<std::pair<std::string, std::string>> uploads;

  Fixture() {
    env.is_sealed_path = [](std::string_view p) { return p.ends_with(".vbcache"); };
    env.queue_upload = [this](const std::string& id, const std::string& name) { uploads.emplace_back(id, name); };
  }
  // A loaded local window on `path`, linked at version 3 and stamped.
  std::string open(const std::string& path, const std::string& label = "doc-1") {
    DocWindow d;
    d.target = LocalTarget{path};
    d.name = std::filesystem::path(path).filename().string();
    d.loaded = true;
    d.server_id = "0123456789abcdef0123456789abcdef";
    d.version = d.disk_version = 3;
    d.stamp = file_stamp(path);
    docs.windows.with([&](auto& w) { w[label] = d; });
    return label;
  }
  DocWindow rec(const std::string& label = "doc-1") {
    return docs.windows.with([&](auto& w) { return w.at(label); });
  }
  template <class F>
  void edit(F f, const std::string& label = "doc-1") {
    docs.windows.with([&](auto& w) { f(w.at(label)); });
  }
  WriteBackOutcome wb(std::uint64_t v, std::string bytes, bool forced = false, const std::string& l = "doc-1") {
    return write_back(docs, env, l, v, std::move(bytes), forced);
  }
};

// Another program rewrites the file: other bytes and a later time.
void external_write(const std::string& path, const std::string& bytes) {
  test::write_text(path, bytes);
  struct utimbuf t{time(nullptr) + 100, time(nullptr) + 100};
  utime(path.c_str(), &t);
}

TEST(WriteBack, VersionTable) {
  struct Case {
    const char* what;
    std::uint64_t version;
    bool forced;
    const char* status;
    const char* on_disk;
  };
  const Case cases[] = {
      {"newer", 4, false, "written", "new"},
      {"equal", 3, false, "skipped", "old"},
      {"lower", 2, false, "skipped", "old"},
      {"equal forced", 3, true, "written", "new"},
      {"lower forced", 1, true, "written", "new"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto path = f.dir.at("Plan.docx");
    test::write_text(path, "old");
    f.open(path);
    const auto out = f.wb(c.version, "new", c.forced);
    EXPECT_EQ(out.status, c.status) << c.what;
    EXPECT_EQ(test::read_text(path), c.on_disk) << c.what;
    if (out.status == "written") {
      EXPECT_EQ(f.rec().disk_version, c.version) << c.what;
      EXPECT_EQ(f.rec().stamp, file_stamp(path)) << c.what;
    }
  }
}

TEST(WriteBack, TargetsThatAreNotWritten) {
  Fixture f;
  EXPECT_EQ(f.wb(5, "x").status, "skipped");  // no window
  DocWindow d;
  d.target = OfficeTarget{"0123456789abcdef0123456789abcdef"};
  f.docs.windows.with([&](auto& w) { w["doc-1"] = d; });
  EXPECT_EQ(f.wb(5, "x").status, "no_target");
  // The version is raised whatever the outcome, so the window counts as edited.
  EXPECT_EQ(f.rec().version, 5u);
}

TEST(WriteBack, ChangedOnDiskHoldsTheVersionAndAsksOnce) {
  Fixture f;
  const auto path = f.dir.at("Plan.docx");
  test::write_text(path, "mine");
  f.open(path);
  external_write(path, "theirs");
  auto first = f.wb(4, "v4");
  EXPECT_EQ(first.status, "conflict");
  EXPECT_TRUE(first.ask_conflict);
  auto second = f.wb(5, "v5");
  EXPECT_EQ(second.status, "conflict");
  EXPECT_FALSE(second.ask_conflict) << "one question for two write-backs";
  EXPECT_EQ(test::read_text(path), "theirs");
  ASSERT_TRUE(f.rec().held_write);
  EXPECT_EQ(*f.rec().held_write, (PendingWrite{5, "v5"}));
  // Keep Mine writes the held version over the other program's change.
  EXPECT_EQ(f.wb(5, "v5", true).status, "written");
  EXPECT_EQ(test::read_text(path), "v5");
  EXPECT_FALSE(f.rec().held_write);
}

TEST(WriteBack, TouchedOrDeletedFileIsWritten) {
  Fixture f;
  const auto path = f.dir.at("Plan.docx");
  test::write_text(path, "same");
  f.open(path);
  external_write(path, "same");  // new time, same bytes
  EXPECT_EQ(f.wb(4, "v4").status, "written");
  std::filesystem::remove(path);
  EXPECT_EQ(f.wb(5, "v5").status, "written");
  EXPECT_EQ(test::read_text(path), "v5");
}

TEST(WriteBack, FailedWriteIsQueuedUntilTheFolderIsFixed) {
  Fixture f;
  const auto parent = f.dir.at("folder");
  test::write_text(parent, "a regular file where a folder should be");
  const auto path = parent + "/Plan.docx";
  f.open(path);
  f.edit([](DocWindow& d) { d.stamp = FileStamp{}; });  // as read before the folder broke
  auto out = f.wb(4, "v4");
  EXPECT_EQ(out.status, "queued");
  ASSERT_TRUE(out.retry_text);
  EXPECT_NE(out.retry_text->find("Couldn't save \u201cPlan.docx\u201d to disk: "), std::string::npos);
  EXPECT_NE(out.retry_text->find("Velbora will keep retrying."), std::string::npos);
  EXPECT_EQ(f.rec().pending_write, (PendingWrite{4, "v4"}));
  EXPECT_EQ(f.rec().write_error, out.retry_text);

  auto actions = watch_open_documents(f.docs);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, WatchAction::retry);
  std::filesystem::remove(parent);
  std::filesystem::create_directory(parent);
  auto pending = *f.rec().pending_write;
  auto retried = f.wb(pending.first, pending.second);
  EXPECT_EQ(retried.status, "written");
  EXPECT_TRUE(retried.clear_notice);
  EXPECT_EQ(test::read_text(path), "v4");
  EXPECT_FALSE(f.rec().pending_write);
  EXPECT_FALSE(f.rec().write_error);
}

TEST(WriteBack, SealedOfflineCopy) {
  Fixture f;
  const auto path = f.dir.at("abc.vbcache");
  test::write_text(path, "sealed-old");
  f.open(path);
  f.edit([](DocWindow& d) { d.offline_id = "abc", d.name = "Plan.docx"; });
  // Before the offline state exists the write fails and waits.
  EXPECT_EQ(f.wb(4, "plain").status, "queued");
  EXPECT_NE(f.rec().write_error->find("not ready"), std::string::npos);
  EXPECT_TRUE(f.uploads.empty());
  f.env.seal = [](std::string_view p) -> Result<std::string> { return "SEALED(" + std::string(p) + ")"; };
  EXPECT_EQ(f.wb(5, "plain").status, "written");
  EXPECT_EQ(test::read_text(path), "SEALED(plain)");
  ASSERT_EQ(f.uploads.size(), 1u);
  EXPECT_EQ(f.uploads[0], (std::pair<std::string, std::string>{"abc", "Plan.docx"}));
}

TEST(WriteBack, WatchPass) {
  Fixture f;
  const auto clean = f.dir.at("clean.docx"), edited = f.dir.at("edited.docx"), touched = f.dir.at("t.docx");
  for (auto* p : {&clean, &edited, &touched}) test::write_text(*p, "v1");
  f.open(clean, "doc-clean");
  f.open(edited, "doc-edited");
  f.open(touched, "doc-touched");
  f.edit([](DocWindow& d) { d.modified = true; }, "doc-edited");
  external_write(clean, "other");
  external_write(edited, "other");
  external_write(touched, "v1");
  auto actions = watch_open_documents(f.docs);
  std::map<std::string, WatchAction::Kind> by_label;
  for (auto& a : actions) by_label[a.label] = a.kind;
  EXPECT_EQ(by_label, (std::map<std::string, WatchAction::Kind>{{"doc-clean", WatchAction::reload},
                                                                 {"doc-edited", WatchAction::ask}}));
  EXPECT_EQ(f.rec("doc-touched").stamp, file_stamp(touched)) << "a touch refreshes the stamp";
  EXPECT_TRUE(f.rec("doc-edited").conflict_shown);
  // The next pass leaves the questioned window alone.
  for (auto& a : watch_open_documents(f.docs)) EXPECT_NE(a.label, "doc-edited");
}

TEST(WriteBack, ReloadDoesNotDiscardAVersionHeldAfterThePass) {
  Fixture f;
  const auto path = f.dir.at("Plan.docx");
  test::write_text(path, "v1");
  f.open(path);
  external_write(path, "other");
  auto actions = watch_open_documents(f.docs);
  ASSERT_EQ(actions.size(), 1u);
  ASSERT_EQ(actions[0].kind, WatchAction::reload);
  EXPECT_TRUE(reload_still_safe(f.docs, "doc-1"));
  // Before the posted reload runs, the page writes back a new version.
  EXPECT_EQ(f.wb(4, "mine").status, "conflict");
  EXPECT_FALSE(reload_still_safe(f.docs, "doc-1"));
  EXPECT_EQ(f.rec().held_write, (PendingWrite{4, "mine"}));
}

TEST(WriteBack, AVersionOfTheReleasedLinkDoesNotOverwriteTheReloadedFile) {
  Fixture f;
  const auto path = f.dir.at("Report.odt");
  test::write_text(path, "converted");
  f.open(path);
  // A reload drops the link; the page's release still hands in its last version.
  f.edit([](DocWindow& d) { forget_disk_state(d); });
  EXPECT_EQ(f.wb(4, "old link").status, "skipped");
  EXPECT_EQ(f.wb(4, "old link", true).status, "skipped");
  EXPECT_EQ(test::read_text(path), "converted");
  EXPECT_EQ(f.rec().version, 0u) << "a stale version is not an unsaved edit";
  // Linked again, the new link's versions are written as before.
  f.edit([&](DocWindow& d) {
    d.server_id = "fedcba9876543210fedcba9876543210";
    d.version = d.disk_version = 1;
    d.stamp = file_stamp(path);
  });
  EXPECT_EQ(f.wb(2, "new link").status, "written");
  EXPECT_EQ(test::read_text(path), "new link");

  // The old link's version that comes only after the new link exists: tied
  // to its link, it is refused without a write or a change of versions.
  const std::string fresh = "fedcba9876543210fedcba9876543210";
  const std::string old = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::optional<std::string> link;
    const char* status;
  };
  const Case cases[] = {
      {"the released link", old, "skipped"},
      {"no link named", std::string(), "skipped"},
      {"the current link", fresh, "written"},
  };
  for (const auto& c : cases) {
    const auto before = f.rec();
    const std::string bytes = std::string("from ") + c.what;
    EXPECT_EQ(write_back(f.docs, f.env, "doc-1", before.version + 2, bytes, false, c.link).status, c.status)
        << c.what;
    const bool written = std::string_view(c.status) == "written";
    EXPECT_EQ(test::read_text(path), written ? bytes : "new link") << c.what;
    EXPECT_EQ(f.rec().version, written ? before.version + 2 : before.version) << c.what;
    EXPECT_EQ(f.rec().disk_version, written ? before.version + 2 : before.disk_version) << c.what;
  }
}

TEST(WriteBack, ANamedPipeAtTheDocumentsPathBlocksNothing) {
  Fixture f;
  const auto path = f.dir.at("Plan.docx");
  test::write_text(path, "v1");
  f.open(path);
  const auto stamp = f.rec().stamp;
  ASSERT_TRUE(stamp);
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Nothing writes to the pipe: a reader that waits for one would wait forever.
  EXPECT_FALSE(file_stamp(path));
  const auto check = file_changed_on_disk(path, *stamp);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "not a regular file");
  EXPECT_TRUE(watch_open_documents(f.docs).empty());
  // A write-back replaces the pipe with the file.
  EXPECT_EQ(f.wb(4, "v4").status, "written");
  EXPECT_EQ(test::read_text(path), "v4");
}

TEST(WriteBack, SizeLimitIsInclusive) {
  Fixture f;
  const auto path = f.dir.at("Big.docx");
  test::write_text(path, "");
  f.open(path);
  EXPECT_EQ(f.wb(4, std::string(kMaxWriteBackBytes, 'a')).status, "written");
  EXPECT_EQ(std::filesystem::file_size(path), kMaxWriteBackBytes);
  EXPECT_EQ(f.rec().stamp->size, kMaxWriteBackBytes);
}

}  // namespace
}  // namespace vb
