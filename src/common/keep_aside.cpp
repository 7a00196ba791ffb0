/*
 * Moves a file to a free ".bad" name and prunes old copies. The directory itself is the record:
 * keep_aside lists it to choose between the plain name and a timed one, renames, then lists it
 * again to delete the oldest. The listing may be out of date by the time of the rename, so the
 * rename itself refuses a taken name.
 */
#include "common/keep_aside.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace vb {
namespace {

// Renames without ever replacing what stands at `to`.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link refuses a taken name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::vector<std::string> kept_aside(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string dir = p.parent_path().empty() ? std::string(".") : p.parent_path().string();
  const std::string first = p.filename().string() + ".bad";
  const std::string later = first + "-";
  std::vector<std::pair<std::uint64_t, std::string>> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry == first) {
      found.emplace_back(0, entry);
    } else if (entry.starts_with(later) && entry.size() > later.size() && entry.size() - later.size() <= 19 &&
               entry.find_first_not_of("0123456789", later.size()) == std::string::npos) {
      // At most 19 numerals fit in 64 bits, so stoull cannot overflow; adding 1 sorts even
      // ".bad-0" behind the plain ".bad", which holds 0.
      found.emplace_back(std::stoull(entry.substr(later.size())) + 1, entry);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(dir + "/" + f.second);
  return out;
}

KeptAside keep_aside(const std::string& path, std::uint64_t now_ms, std::size_t keep) {
  KeptAside out;
  out.path = path + ".bad";
  const bool none_kept = kept_aside(path).empty();
  if (none_kept) out.error = rename_no_replace(path, out.path);
  if (!none_kept || out.error == EEXIST) {
    std::uint64_t ms = now_ms;
    // A taken millisecond moves on to the next; success or any other error ends the search.
    for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
      out.path = path + ".bad-" + std::to_string(ms);
      out.error = rename_no_replace(path, out.path);
      if (out.error != EEXIST) break;
    }
  }
  if (out.error != 0) return out;
  const auto kept = kept_aside(path);
  // With 7 copies and keep at 5, i takes 0 and 1, so the two oldest go. The sum avoids kept.size()
  // - keep, which would wrap when fewer are kept.
  for (std::size_t i = 0; i + keep < kept.size(); ++i) (void)std::remove(kept[i].c_str());
  return out;
}

}  // namespace vb
