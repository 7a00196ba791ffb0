#pragma once
// Read-only access to a database copy, and typed column reads that refuse a
// value of another storage class instead of converting it.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "browser_import/db_copy.h"
#include "platform/result.h"

namespace vb::browser_import {

class ReadOnlyDb {
 public:
  // The error is the database's own text. Opens the copy of `copy`; one
  // that carries a rollback journal is rolled back first (in the copy only),
  // which needs write access to it, and then refuses every write.
  static Result<ReadOnlyDb> open(const DbCopy& copy);
  ReadOnlyDb(ReadOnlyDb&& other) noexcept;
  ReadOnlyDb& operator=(ReadOnlyDb&&) = delete;
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
  ~ReadOnlyDb();

  // Runs the query and hands each row to `row`. A query that cannot be
  // prepared is an error (the database's text); an error while stepping
  // ends the rows, keeping those already handed over.
  Status for_each_row(const char* sql, const std::function<void(sqlite3_stmt*)>& row);

 private:
  explicit ReadOnlyDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A TEXT value that is valid UTF-8; nothing for NULL, numbers and blobs.
std::optional<std::string> column_text(sqlite3_stmt* st, int col);
// An INTEGER value.
std::optional<std::int64_t> column_int(sqlite3_stmt* st, int col);
// A REAL or INTEGER value.
std::optional<double> column_real(sqlite3_stmt* st, int col);

}  // namespace vb::browser_import
