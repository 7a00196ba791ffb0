#pragma once
// Private temporary copies of other browsers' databases. The other browser
// may hold its database open (and locked), so it is never opened in place.

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace vb::browser_import {

class DbCopy;
Result<DbCopy> copy_db_to_temp(const std::filesystem::path& source);

// A copied database in its own temporary directory. The directory and
// everything in it go when the copy goes, whatever happened in between.
class DbCopy {
 public:
  DbCopy(std::filesystem::path dir, std::filesystem::path db, bool has_journal = false);
  DbCopy(DbCopy&& other) noexcept;
  DbCopy& operator=(DbCopy&&) = delete;
  DbCopy(const DbCopy&) = delete;
  DbCopy& operator=(const DbCopy&) = delete;
  ~DbCopy();

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& db() const { return db_; }
  // A rollback journal came along: the source was caught in the middle of a
  // write, and the copy reads consistently only once it is rolled back.
  bool has_journal() const { return has_journal_; }

 private:
  friend Result<DbCopy> copy_db_to_temp(const std::filesystem::path& source);
  std::filesystem::path dir_;
  std::filesystem::path db_;
  bool has_journal_ = false;
};

// The system temporary directory: $TMPDIR, else "/tmp".
std::filesystem::path import_temp_root();

// A new directory "vb-import-XXXXXX" in the temporary root, readable by the
// user alone. The error is the operating system's text.
Result<std::filesystem::path> make_import_tempdir();

// Copies the database, with its "-wal", "-shm" and "-journal" companions when present,
// to "db.sqlite" in a new temporary directory. Files are the user's alone.
// Error "{source}: {os text}" when the database itself cannot be copied.
Result<DbCopy> copy_db_to_temp(const std::filesystem::path& source);

}  // namespace vb::browser_import
