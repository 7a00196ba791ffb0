#include "main/selftest_out_dir.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/write_file_atomic.h"

namespace vb::selftest {

OutputDir::OutputDir(std::string path) : path_(std::move(path)) {
  // "dir/" would make the open follow a link named "dir".
  std::string dir = path_;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Joined with a file name, an empty directory names the working one.
  if (dir.empty()) {
    dir = ".";
  } else {
    g_mkdir_with_parents(dir.c_str(), 0700);
  }
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    // A link in its place fails the open (as "not a directory" or "too many
    // levels of links"); only the message needs to know which it was.
    struct stat link {};
    if (errno == ELOOP || (errno == ENOTDIR && ::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)))
      refused_ = "it is a symbolic link";
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  if (st.st_uid != ::geteuid()) {
    refused_ = "it belongs to another user";
    ::close(fd_);
    fd_ = -1;
  }
}

OutputDir::~OutputDir() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputDir::write(const std::string& name, std::string_view bytes) const {
  if (fd_ < 0) return false;
  return static_cast<bool>(write_file_atomic_at(fd_, name, bytes));
}

bool OutputDir::has(const std::string& name) const {
  if (fd_ < 0 || name.empty()) return false;
  struct stat st {};
  return ::fstatat(fd_, name.c_str(), &st, 0) == 0;
}

std::string OutputDir::path_of(const std::string& name) const {
  if (path_.empty()) return name;
  return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

}  // namespace vb::selftest
