#include "common/unique_name.h"

#include <glib.h>
#include <sys/stat.h>

namespace vb {
namespace {

// lstat, not stat: a dangling link is an entry, and writing through it would
// create a file wherever it points.
bool is_free(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0;
}

std::string valid_utf8(const std::string& s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  char* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

}  // namespace

std::optional<std::string> unique_name(const std::string& dir, const std::string& stem,
                                       const std::string& ext, unsigned first, unsigned last) {
  const std::string prefix = dir.empty() ? std::string() : (dir.back() == '/' ? dir : dir + "/");
  const std::string clean_stem = valid_utf8(stem);
  const std::string clean_ext = valid_utf8(ext);
  for (unsigned n = first; n <= last && n >= first; ++n) {
    std::string candidate = prefix + clean_stem + " (" + std::to_string(n) + ")" + clean_ext;
    if (is_free(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> unique_download_path(const std::string& path) {
  if (is_free(path)) return path;
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The extension is what follows the last full stop, unless that stop opens
  // the name (".bashrc" is all stem).
  const auto dot = name.rfind('.');
  std::string stem = name, ext;
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  if (slash == 0) return unique_name("/", stem, ext, 1, 999);
  return unique_name(dir, stem, ext, 1, 999);
}

}  // namespace vb
