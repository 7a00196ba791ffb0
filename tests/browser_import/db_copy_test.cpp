// Private database copies: where they go, who may read them, and that they
// are gone afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "browser_import/db_copy.h"
#include "import_test_support.h"

namespace vb::browser_import {
namespace {

using testing::ImportTest;
using testing::write_file;

using DbCopyTest = ImportTest;

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission and special bits, so a regular file's 0100600 becomes 0600. EXPECT is used because
// ASSERT cannot return from a function with a result.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(DbCopyTest, CopiesCompanionsPrivatelyAndRemovesEverything) {
  const auto src = home_ / "profile" / "places.sqlite";
  write_file(src, "main");
  write_file(home_ / "profile" / "places.sqlite-wal", "wal");
  write_file(home_ / "profile" / "places.sqlite-journal", "journal");
  ::chmod(src.c_str(), 0644);
  {
    // The copy owns its directory: when it goes out of scope at the end of this block, the
    // directory is removed, which the check after the block relies on.
    auto copy = copy_db_to_temp(src);
    ASSERT_TRUE(copy.ok()) << copy.error();
    const auto dir = copy->dir();
    EXPECT_EQ(dir.parent_path(), tmp_);
    EXPECT_EQ(dir.filename().string().rfind("vb-import-", 0), 0u) << dir;
    // Companions are renamed along with the main file, since SQLite finds them by appending a
    // suffix to the database's name.
    EXPECT_EQ(copy->db(), dir / "db.sqlite");
    EXPECT_EQ(mode_of(dir), 0700u);
    // The source has mode 0644, so the tighter mode does not come from it.
    EXPECT_EQ(mode_of(dir / "db.sqlite"), 0600u);
    EXPECT_EQ(mode_of(dir / "db.sqlite-wal"), 0600u);
    // The source has no -shm file, and a missing companion is not an error.
    EXPECT_FALSE(std::filesystem::exists(dir / "db.sqlite-shm"));
    EXPECT_EQ(mode_of(dir / "db.sqlite-journal"), 0600u);
    EXPECT_TRUE(copy->has_journal());
    EXPECT_EQ(std::filesystem::file_size(dir / "db.sqlite-wal"), 3u);
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DbCopyTest, FailedCopyNamesTheSourceAndLeavesNothing) {
  const auto missing = home_ / "nothing" / "History";
  auto copy = copy_db_to_temp(missing);
  ASSERT_FALSE(copy.ok());
  // The message starts with the path of the source, not that of the temporary copy.
  EXPECT_EQ(copy.error(), missing.string() + ": No such file or directory");

  std::filesystem::create_directories(home_ / "dir.sqlite");
  auto dir = copy_db_to_temp(home_ / "dir.sqlite");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), (home_ / "dir.sqlite").string() + ": Is a directory");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DbCopyTest, TemporaryDirectoriesAreNewEachTimeAndMadeWithParents) {
  // Neither "a" nor "b" exists yet, so the parents have to be created.
  const auto nested = tmp_ / "a" / "b";
  ::setenv("TMPDIR", nested.c_str(), 1);
  auto one = make_import_tempdir();
  auto two = make_import_tempdir();
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_NE(*one, *two);
  EXPECT_EQ(one->parent_path(), nested);
  EXPECT_EQ(mode_of(*one), 0700u);

  write_file(tmp_ / "file", "x");
  // A path below a regular file cannot be created, even by root, which makes the failure certain.
  const auto blocked = tmp_ / "file" / "sub";
  ::setenv("TMPDIR", blocked.c_str(), 1);
  auto bad = make_import_tempdir();
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace vb::browser_import
