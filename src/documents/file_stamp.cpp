/*
 * Takes a fingerprint of a local file and later tells whether the file still matches it.
 * file_stamp and file_changed_on_disk share stamp_or_error, which opens the file once and takes
 * time, size and digest from that one descriptor; the first drops the error text, the second
 * passes it on. A check compares size and time first and reads the content only when either
 * differs, so repeated checks of an untouched file cost one stat each.
 */
#include "documents/file_stamp.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace vb {
namespace {

std::optional<std::pair<std::int64_t, std::uint32_t>> mtime_of(const struct stat& st) {
  return std::make_pair(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                        static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
}

Result<FileStamp> stamp_or_error(const std::string& path) {
  // Without blocking: a named pipe or a device put at a document's path
  // would otherwise hold the watch, and through its lock every write-back.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return err(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so it is saved first.
    const int e = errno;
    ::close(fd);
    return err(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  FileStamp stamp;
  // The time is taken before the content is read. A write that moves it during the read leaves the
  // older time in the stamp, so the next check digests again.
  stamp.modified = mtime_of(st);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sum(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!sum || EVP_DigestInit_ex(sum.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return err("no digest");
  }
  std::vector<unsigned char> buf(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return err(std::strerror(e));
    }
    if (n == 0) break;
    EVP_DigestUpdate(sum.get(), buf.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // The size is what was digested, so size and digest always agree.
  stamp.size = total;
  unsigned int length = 0;
  EVP_DigestFinal_ex(sum.get(), stamp.sha256.data(), &length);
  return stamp;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
  auto s = stamp_or_error(path);
  if (!s) return std::nullopt;
  return *s;
}

Result<DiskCheck> file_changed_on_disk(const std::string& path, const FileStamp& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(std::strerror(errno));
  if (static_cast<std::uint64_t>(st.st_size) == stamp.size && mtime_of(st) == stamp.modified)
    return DiskCheck{DiskCheck::unchanged, std::nullopt};
  auto fresh = stamp_or_error(path);
  if (!fresh) return err(fresh.error());
  // A file merely touched lands here: new time, equal digest. The fresh stamp, once kept by the
  // caller, lets the next check stop at the metadata.
  if (fresh->sha256 == stamp.sha256) return DiskCheck{DiskCheck::same_content, *fresh};
  return DiskCheck{DiskCheck::changed, std::nullopt};
}

}  // namespace vb
