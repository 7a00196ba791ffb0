#include "documents/local_bytes.h"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vb {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::array<std::uint8_t, 32> sha256_of(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  // The library's digest uses the processor's SHA instructions where there
  // are any: a 100 MiB document is digested faster than it is written.
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

Result<LocalDocument> read_local_document(const std::string& path) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return err(std::strerror(errno));
  struct stat st {};
  if (fstat(fileno(file.get()), &st) != 0) return err(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return err(std::strerror(EISDIR));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxLocalDocumentBytes) return err("too_large");
  LocalDocument doc;
  // Reading goes on past the size seen, so a file that grew since the check
  // is read whole or refused, never cut.
  doc.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = std::fread(doc.bytes.data(), 1, doc.bytes.size(), file.get());
  if (got != doc.bytes.size() && std::ferror(file.get())) return err(std::strerror(errno ? errno : EIO));
  doc.bytes.resize(got);
  for (char more[65536];;) {
    const std::size_t n = std::fread(more, 1, sizeof more, file.get());
    if (n == 0) break;
    if (doc.bytes.size() + n > kMaxLocalDocumentBytes) return err("too_large");
    doc.bytes.append(more, n);
  }
  if (std::ferror(file.get())) return err(std::strerror(errno ? errno : EIO));
  doc.stamp.size = doc.bytes.size();
  doc.stamp.modified = std::make_pair(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                      static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  doc.stamp.sha256 = sha256_of(doc.bytes);
  return doc;
}

}  // namespace vb
