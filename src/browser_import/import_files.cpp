/*
 * File reading and text checks that the import readers build on. Reading is bounded by a caller's
 * limit and reports failures as a Result, while the other helpers give a plain yes or no.
 */
#include "browser_import/import_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vb::browser_import {

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(std::strerror(errno));
  std::string out;
  struct stat st {};
  // The measured size only allows an early refusal and a single allocation. When it is zero or
  // cannot be had, the loop below still reads to the end and applies the limit.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > max) {
      ::close(fd);
      return err("too large");
    }
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      int e = errno;
      ::close(fd);
      return err(std::strerror(e));
    }
    if (n == 0) break;
    // out never holds more than max bytes, so the subtraction cannot wrap, whereas adding n to the
    // size could overflow when max is the largest size_t.
    if (static_cast<size_t>(n) > max - out.size()) {
      // Grown since it was measured, or a file that tells no size.
      ::close(fd);
      return err("too large");
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The lead byte sets the length and the range allowed for the second byte; later bytes must be 80
// to BF. E0 80 80 fails because its second byte is below A0. Empty text is valid.
bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      // A stray continuation byte, C0, C1, or anything above F4 cannot start a character.
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

// A prefix test only, case-sensitive, that lets "https" through as well.
bool starts_with_http(std::string_view url) { return url.substr(0, 4) == "http"; }

}  // namespace vb::browser_import
