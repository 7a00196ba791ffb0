#pragma once
// Moving an unreadable file out of the way of the next save without losing
// it: what could not be read today may open tomorrow (a file sealed with a
// key that comes back), so a file set aside is never replaced by the next.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vb {

// Files kept aside per file; beyond that the oldest goes.
inline constexpr std::size_t kMaxKeptAside = 5;

// The set-aside copies of `path`, oldest first: "{path}.bad" is only ever
// given when no copy is kept, so it is the oldest while it is there;
// "{path}.bad-{ms}" follow by their time.
std::vector<std::string> kept_aside(const std::string& path);

struct KeptAside {
  int error = 0;     // 0 when the file was moved; else the errno
  std::string path;  // where it went
};

// Moves `path` to "{path}.bad", or to "{path}.bad-{now_ms}" (or the next
// free millisecond) when a copy is already kept, never over an existing
// file; then removes the oldest copies beyond `keep`.
KeptAside keep_aside(const std::string& path, std::uint64_t now_ms, std::size_t keep = kMaxKeptAside);

}  // namespace vb
