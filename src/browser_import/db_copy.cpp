/*
 * Copies a database and its companion files into a fresh directory that lives as long as a DbCopy
 * object. copy_db_to_temp hands the new directory to a DbCopy before filling it, so an early
 * return cleans up as well. A failure on the main file fails the whole copy, while a failure on a
 * companion only leaves that one out.
 */
#include "browser_import/db_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

namespace vb::browser_import {
namespace fs = std::filesystem;

namespace {

void remove_dir(const fs::path& dir) {
  // An empty path marks a DbCopy that was moved from and owns no directory.
  if (dir.empty()) return;
  std::error_code ec;
  fs::remove_all(dir, ec);  // nothing more can be done about a failure here
}

// Copies one file into a file created new with mode 0600. Answers 0 or errno.
int copy_private(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(in);
    return e;
  }
  int result = 0;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (n == 0) break;
    const char* p = buf;
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
    // other 25536.
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        result = errno;
        break;
      }
      p += w;
      n -= w;
    }
    if (result != 0) break;
  }
  ::close(in);
  // close can be the first call to report a failed write, but an earlier error is the one kept.
  if (::close(out) != 0 && result == 0) result = errno;
  return result;
}

}  // namespace

DbCopy::DbCopy(fs::path dir, fs::path db, bool has_journal)
    : dir_(std::move(dir)), db_(std::move(db)), has_journal_(has_journal) {}

// The source must end up with an empty `dir_`, or its destructor would remove the directory the
// new object now owns. A plain move does not promise that, hence std::exchange.
DbCopy::DbCopy(DbCopy&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      db_(std::exchange(other.db_, {})),
      has_journal_(other.has_journal_) {}

DbCopy::~DbCopy() { remove_dir(dir_); }

fs::path import_temp_root() {
  const char* t = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  if (t && *t) return fs::path(t);
  return fs::path("/tmp");
}

Result<fs::path> make_import_tempdir() {
  fs::path root = import_temp_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return err(ec.message());
  std::string templ = (root / "vb-import-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable string, and creates the
  // directory with mode 0700.
  if (::mkdtemp(templ.data()) == nullptr) return err(std::strerror(errno));
  return fs::path(templ);
}

Result<DbCopy> copy_db_to_temp(const fs::path& source) {
  auto dir = make_import_tempdir();
  if (!dir) return err(dir.error());
  DbCopy copy(*dir, *dir / "db.sqlite");
  if (int e = copy_private(source, copy.db()); e != 0)
    return err(source.string() + ": " + std::strerror(e));  // the copy removes the directory
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    // SQLite finds companions by the database's own name, so "History-wal" has to become
    // "db.sqlite-wal" beside the copy.
    fs::path companion = source;
    companion += suffix;
    struct stat st {};
    if (::stat(companion.c_str(), &st) != 0) continue;
    fs::path target = copy.db();
    target += suffix;
    // Without its companion the copy still opens, only less current; a
    // half-written companion is worse than none.
    if (copy_private(companion, target) != 0) {
      std::error_code ec;
      fs::remove(target, ec);
    } else if (std::string_view(suffix) == "-journal") {
      copy.has_journal_ = true;
    }
  }
  return copy;
}

}  // namespace vb::browser_import
