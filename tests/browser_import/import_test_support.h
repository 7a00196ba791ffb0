#pragma once
// A private home and temporary directory per test, so that every import is
// checked for leaving nothing behind in the temporary directory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vb::browser_import::testing {

namespace fs = std::filesystem;

inline fs::path fixture(std::string_view rel) {
  return fs::path(VB_SHARED_DIR) / "fixtures" / "import" / rel;
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void link_to(const fs::path& target, const fs::path& link) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vb-import-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
    home_ = root_ / "home";
    tmp_ = root_ / "tmp";
    fs::create_directories(home_);
    fs::create_directories(tmp_);
    const char* old = ::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    had_tmpdir_ = old != nullptr;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // What imports left in the temporary directory: must stay empty.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_)) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path root_, home_, tmp_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

}  // namespace vb::browser_import::testing

#include <sqlite3.h>

#include "browser_import/import_data.h"

namespace vb::browser_import {

// Readable failures of list comparisons.
inline void PrintTo(const ImportedBookmark& b, std::ostream* os) {
  *os << "{" << b.folder << " | " << b.title << " | " << b.url << "}";
}
inline void PrintTo(const ImportedVisit& v, std::ostream* os) {
  *os << "{" << v.url << " | " << v.title << " | " << v.visits << " | " << v.last << "}";
}

}  // namespace vb::browser_import

namespace vb::browser_import::testing {

// A small database made from an SQL script, for rows no real browser writes.
inline void make_db(const fs::path& p, const char* script) {
  fs::create_directories(p.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  int rc = sqlite3_exec(db, script, nullptr, nullptr, &msg);
  std::string text = msg ? msg : "";
  sqlite3_free(msg);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

}  // namespace vb::browser_import::testing
