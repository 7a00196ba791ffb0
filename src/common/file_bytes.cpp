/*
 * Reads a whole file into memory through system calls, turning a failed open or read into the
 * errno and its text.
 */
#include "common/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vb {
namespace {

ReadResult failure(int code) {
  return ReadResult(code, std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

}  // namespace

ReadResult read_file_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  Bytes out;
  struct stat st;
  // The size only saves reallocations: the loop reads until end of file, whatever fstat reported.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int code = errno;
      ::close(fd);
      return failure(code);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return ReadResult(std::move(out));
}

}  // namespace vb
