#pragma once
// Reading the local file a document window was opened for, with the stamp
// that later write-backs compare against. Display-free; blocking.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "documents/doc_record.h"
#include "platform/result.h"

namespace vb {

inline constexpr std::uint64_t kMaxLocalDocumentBytes = 52'428'800;  // 50 MiB, inclusive

struct LocalDocument {
  std::string bytes;
  FileStamp stamp;
};

// Said of a path that names something other than a file or a folder (a
// pipe, a device, a socket).
inline constexpr const char* kNotARegularFile = "not a regular file";

// "too_large" above `limit` bytes; the system's error text when the file
// cannot be examined or read. Never waits for a writer.
Result<LocalDocument> read_local_document(const std::string& path,
                                          std::uint64_t limit = kMaxLocalDocumentBytes);

// SHA-256 of the bytes.
std::array<std::uint8_t, 32> sha256_of(std::string_view bytes);

}  // namespace vb
