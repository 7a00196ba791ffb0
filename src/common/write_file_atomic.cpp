#include "common/write_file_atomic.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "common/encoding.h"

namespace vb {
namespace atomic_write_detail {

TempPlace temp_place(const std::string& path) {
  // Trailing slashes and "." components name the same file as the path
  // without them; they are not a file name of their own.
  std::string p = path;
  for (;;) {
    if (p.size() > 1 && p.back() == '/') {
      p.pop_back();
    } else if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) {
      p.resize(p.size() - 2);
      if (p.empty()) p = "/";
    } else {
      break;
    }
  }
  const auto slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash);
  if (slash == 0) dir = "/";
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (dir.empty()) dir = ".";
  if (last.empty() || last == "." || last == "..") {
    // "..", "/" and "" have no file name of their own; the root has no
    // parent either, so it is written through the current directory.
    if (p == "/") dir = ".";
    last = "document";
  }
  return {dir, utf8_lossy(last)};
}

}  // namespace atomic_write_detail

namespace {

Error os_error(int code) {
  return err(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

std::string random_hex8() {
  unsigned char b[4];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without random bytes there is no name that other writers cannot guess;
      // the exclusive create still protects, so fall back to the clock.
      guint32 r = g_random_int();
      std::memcpy(b, &r, sizeof b);
      break;
    }
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

// The process's file-creation mask, read without changing it: umask() can
// only be read by setting it, which races with other threads creating files.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
  }
  return 022;
}

Status write_all(int fd, const std::uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Writes `target` through `tmp`, both named relative to `dir_fd` (or to the
// working directory for AT_FDCWD); `dir_fd_for_sync` is synced afterwards.
Status write_through_temp(int dir_fd, const std::string& tmp, const std::string& target,
                          std::span<const std::uint8_t> bytes, int dir_fd_for_sync) {
  // The new content stays private to the owner until it is complete and has
  // been given its final mode, just before it becomes visible.
  int fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return os_error(errno);

  auto fail = [&](int code, bool close_fd) -> Status {
    if (close_fd) ::close(fd);
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return os_error(code);
  };

  if (Status w = write_all(fd, bytes.data(), bytes.size()); !w) {
    ::close(fd);
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return w;
  }
  if (::fsync(fd) != 0) return fail(errno, true);

  struct stat existing;
  mode_t mode = (0666 & ~current_umask());
  if (::fstatat(dir_fd, target.c_str(), &existing, 0) == 0) mode = existing.st_mode & 07777;
  // A refused mode change leaves the private 0600, never something wider.
  (void)::fchmod(fd, mode);
  if (::close(fd) != 0) return fail(errno, false);

  if (::renameat(dir_fd, tmp.c_str(), dir_fd, target.c_str()) != 0) return fail(errno, false);
  if (dir_fd_for_sync >= 0) (void)::fsync(dir_fd_for_sync);
  return {};
}

}  // namespace

Status write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes) {
  const auto place = atomic_write_detail::temp_place(path);
  const std::string tmp = (place.dir == "/" ? std::string("/") : place.dir + "/") + ".~" + place.name +
                          ".vb-" + random_hex8() + ".tmp";
  int dfd = ::open(place.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Status done = write_through_temp(AT_FDCWD, tmp, path, bytes, dfd);
  if (dfd >= 0) ::close(dfd);
  return done;
}

Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return os_error(EINVAL);
  const std::string tmp = ".~" + utf8_lossy(name) + ".vb-" + random_hex8() + ".tmp";
  return write_through_temp(
      dir_fd, tmp, name,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      dir_fd);
}

Status write_file_atomic(const std::string& path, std::string_view bytes) {
  return write_file_atomic(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace vb
