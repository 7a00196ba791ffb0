// The row readers of the history and bookmark queries, on rows of any
// storage class and value (what a crafted database answers): a row is
// read or skipped, and what is read is valid UTF-8 text.

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "browser_import/chromium_import.h"
#include "browser_import/firefox_import.h"
#include "browser_import/safari_import.h"
#include "fuzz_support.h"

namespace {

using vb::fuzz::fail;

// A cursor over the fuzzer's bytes. A take copies all n bytes and moves on, or returns false and
// changes nothing, so the caller's variable keeps its initial value.
struct Input {
  const std::uint8_t* p;
  std::size_t left;
  bool take(void* out, std::size_t n) {
    if (left < n) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
};

// One value of the input bound to a statement parameter.
bool bind_value(Input& in, sqlite3_stmt* st, int index) {
  // The remainder picks the storage class: 0 null, 1 integer, 2 double, 3 text, 4 blob. A kind
  // byte of 8 gives 3, so text.
  std::uint8_t kind = 0;
  if (!in.take(&kind, 1)) return false;
  switch (kind % 5) {
    case 0: return sqlite3_bind_null(st, index) == SQLITE_OK;
    case 1: {
      std::int64_t v = 0;
      // With fewer than eight bytes left, v stays 0 and those bytes remain for the next value's
      // kind.
      in.take(&v, sizeof v);
      return sqlite3_bind_int64(st, index, v) == SQLITE_OK;
    }
    case 2: {
      double v = 0;
      in.take(&v, sizeof v);
      return sqlite3_bind_double(st, index, v) == SQLITE_OK;
    }
    default: {
      std::uint8_t n = 0;
      in.take(&n, 1);
      // The length byte is capped by what is left: 200 with 10 bytes remaining binds 10. Text goes
      // in unchecked, so it may be invalid UTF-8.
      const std::size_t len = std::min<std::size_t>(n, in.left);
      const char* bytes = reinterpret_cast<const char*>(in.p);
      in.p += len;
      in.left -= len;
      return (kind % 5 == 3 ? sqlite3_bind_text(st, index, bytes, static_cast<int>(len), SQLITE_TRANSIENT)
                            : sqlite3_bind_blob(st, index, bytes, static_cast<int>(len), SQLITE_TRANSIENT)) ==
             SQLITE_OK;
    }
  }
}

// NUL is a valid character, which GLib's check refuses inside a length.
void utf8(std::string s) {
  std::replace(s.begin(), s.end(), '\0', ' ');
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) fail("text that is not UTF-8", s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bi = vb::browser_import;
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  // Columns without a declared type convert nothing, so each value keeps the storage class it was
  // bound with.
  sqlite3_exec(db, "CREATE TABLE t(a, b, c, d)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr);
  Input in{data, size};
  for (int row = 0; row < 64 && in.left > 0; ++row) {
    bool ok = true;
    for (int c = 1; c <= 4 && ok; ++c) ok = bind_value(in, insert, c);
    // A row whose input ends before its fourth value is dropped; the rows already inserted are
    // still read below.
    if (!ok) break;
    sqlite3_step(insert);
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);

  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT a, b, c, d FROM t", -1, &select, nullptr);
  while (sqlite3_step(select) == SQLITE_ROW) {
    if (auto v = bi::chromium_visit_row(select)) utf8(v->url), utf8(v->title);
    if (auto v = bi::safari_visit_row(select)) utf8(v->url), utf8(v->title);
    if (auto v = bi::firefox_visit_row(select)) utf8(v->url), utf8(v->title);
    if (auto b = bi::firefox_bookmark_row(select)) {
      utf8(b->folder.str()), utf8(b->title), utf8(b->url);
      // An empty title passes only when the address is empty too.
      if (b->title.empty() && !b->url.empty()) fail("a bookmark without a title", b->url);
    }
  }
  // Finalized before the close, because sqlite3_close refuses while a statement is open and the
  // database would leak on every run.
  sqlite3_finalize(select);
  sqlite3_close(db);
  return 0;
}
