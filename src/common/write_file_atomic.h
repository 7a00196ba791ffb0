#pragma once
// Replaces a file's whole content so that readers see either the old or the
// complete new bytes, never a partial file, even across a crash.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vb {

// Writes through a hidden temporary file ".~{name}.vb-{8 hex}.tmp" in the
// target's directory, flushed to disk, then renamed over the target. An
// existing target keeps its permission bits; a new one gets 0666 less the
// umask. On failure the target is untouched, the temporary file is gone and
// the error reads "{system text} (os error {code})".
Status write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes);
Status write_file_atomic(const std::string& path, std::string_view bytes);
// The same for the file `name` of the directory open as `dir_fd`: the
// directory that was opened (and checked) is the one written to, whatever
// its path names by now. `name` is a plain file name.
Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes);

namespace atomic_write_detail {
// Exposed for tests: the directory and temporary-name stem of a target.
struct TempPlace {
  std::string dir;   // "." for a bare file name
  std::string name;  // the target's last component as valid UTF-8, or "document"
};
TempPlace temp_place(const std::string& path);
}  // namespace atomic_write_detail

}  // namespace vb
