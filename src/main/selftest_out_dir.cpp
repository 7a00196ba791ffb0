#include "main/selftest_out_dir.h"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vb::selftest {

std::optional<std::string> prepare_output_dir(const std::string& path) {
  // "dir/" would make lstat follow a link named "dir".
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return std::nullopt;
  g_mkdir_with_parents(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  return std::nullopt;
}

}  // namespace vb::selftest
