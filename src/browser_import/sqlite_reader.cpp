/*
 * Runs queries on a copied database and reads typed columns from the rows. ReadOnlyDb owns the
 * connection from open() until destruction, and for_each_row owns the statement and lends it to
 * the callback for each row. The column readers return nothing when the stored type does not fit,
 * which lets a row reader drop that row.
 */
#include "browser_import/sqlite_reader.h"

#include <string_view>
#include <utility>

#include "browser_import/import_files.h"

namespace vb::browser_import {

Result<ReadOnlyDb> ReadOnlyDb::open(const DbCopy& copy) {
  sqlite3* db = nullptr;
  // A copy with a journal is opened for writing because SQLite may have to recover it first;
  // query_only then keeps queries from changing it. NOMUTEX means threads must not use one
  // connection at the same time.
  int flags = (copy.has_journal() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(copy.db().c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK && copy.has_journal())
    rc = sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the close.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return err(text);
  }
  return ReadOnlyDb(db);
}

// The source is left null, so only one destructor closes the connection.
ReadOnlyDb::ReadOnlyDb(ReadOnlyDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

ReadOnlyDb::~ReadOnlyDb() {
  if (db_) sqlite3_close(db_);
}

// The callback must copy what it needs, since column pointers end with the next step.
Status ReadOnlyDb::for_each_row(const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::string text = sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return err(text);
  }
  while (sqlite3_step(st) == SQLITE_ROW) row(st);
  sqlite3_finalize(st);
  return {};
}

std::optional<std::string> column_text(sqlite3_stmt* st, int col) {
  // Tested before the read, because sqlite3_column_text would convert a number to text.
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  int n = sqlite3_column_bytes(st, col);
  if (!p) return std::string();
  std::string_view v(p, static_cast<size_t>(n));
  if (!is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::int64_t> column_int(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(st, col));
}

// Whole numbers are accepted too, as SQLite may store a time without a fraction as an integer.
std::optional<double> column_real(sqlite3_stmt* st, int col) {
  int t = sqlite3_column_type(st, col);
  if (t == SQLITE_FLOAT) return sqlite3_column_double(st, col);
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(st, col));
  return std::nullopt;
}

}  // namespace vb::browser_import
