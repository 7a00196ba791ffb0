#pragma once
// What the program knows of a local file it read or wrote, and whether the
// file changed since. Display-free; blocking.

#include <optional>
#include <string>

#include "documents/doc_record.h"
#include "platform/result.h"

namespace vb {

// Size, modification time and the SHA-256 of the whole content; nothing
// on any error.
std::optional<FileStamp> file_stamp(const std::string& path);

struct DiskCheck {
  enum Kind { unchanged, same_content, changed } kind = unchanged;
  std::optional<FileStamp> fresh;  // the new stamp, for same_content
};

// Metadata first; the content is read and digested only when size or time
// moved. Errors are the system's text.
Result<DiskCheck> file_changed_on_disk(const std::string& path, const FileStamp& stamp);

}  // namespace vb
