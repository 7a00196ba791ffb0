#include "documents/local_bytes.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vb {
namespace {

struct FileDescriptor {
  explicit FileDescriptor(int f) : fd(f) {}
  int fd;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::array<std::uint8_t, 32> sha256_of(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  // The library's digest uses the processor's SHA instructions where there
  // are any: a 100 MiB document is digested faster than it is written.
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

Result<LocalDocument> read_local_document(const std::string& path, std::uint64_t limit) {
  // Examined before it is opened, and opened without waiting: a path that
  // now names a pipe or a device is refused instead of holding the reader
  // until someone writes to it.
  struct stat seen {};
  if (stat(path.c_str(), &seen) != 0) return err(std::strerror(errno));
  if (S_ISDIR(seen.st_mode)) return err(std::strerror(EISDIR));
  if (!S_ISREG(seen.st_mode)) return err(kNotARegularFile);
  if (static_cast<std::uint64_t>(seen.st_size) > limit) return err("too_large");
  FileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return err(std::strerror(errno));
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return err(std::strerror(errno));
  // The path may have been replaced between the look and the open.
  if (S_ISDIR(st.st_mode)) return err(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(kNotARegularFile);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return err("too_large");
  LocalDocument doc;
  // Reading goes on past the size seen, so a file that grew since the check
  // is read whole or refused, never cut.
  doc.bytes.reserve(static_cast<std::size_t>(st.st_size));
  for (char chunk[65536];;) {
    const ssize_t n = read(file.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(std::strerror(errno));
    if (n == 0) break;
    if (doc.bytes.size() + static_cast<std::size_t>(n) > limit) return err("too_large");
    doc.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  doc.stamp.size = doc.bytes.size();
  doc.stamp.modified = std::make_pair(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                      static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  doc.stamp.sha256 = sha256_of(doc.bytes);
  return doc;
}

}  // namespace vb
