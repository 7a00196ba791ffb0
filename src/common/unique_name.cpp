#include "common/unique_name.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Longer "extensions" are taken for part of the name.
constexpr std::size_t kMaxExtension = 16;

// The longest name the folder's file system takes, in bytes.
std::size_t name_limit(const std::string& dir) {
  const long limit = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// The longest start of the valid UTF-8 text `s` of at most `max` bytes that
// ends on a character boundary.
std::string utf8_prefix(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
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
  const auto slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string() : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string raw_name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t limit = name_limit(dir);
  if (raw_name.size() <= limit && is_free(path)) return path;
  const std::string name = valid_utf8(raw_name);
  // The extension is what follows the last full stop, unless that stop opens
  // the name (".bashrc" is all stem) or what follows is too long to be one.
  const auto dot = name.rfind('.');
  std::string stem = name, ext;
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtension) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  // A name too long for the folder never becomes a file, and a path that
  // cannot exist looks free: the stem gives way so that the number and
  // the extension fit.
  auto fitted = [&](const std::string& number) {
    const std::size_t fixed = number.size() + ext.size();
    return prefix + utf8_prefix(stem, limit > fixed ? limit - fixed : 0) + number + ext;
  };
  if (raw_name.size() > limit) {
    std::string shortened = fitted("");
    if (is_free(shortened)) return shortened;
  }
  for (unsigned n = 1; n <= 999; ++n) {
    std::string candidate = fitted(" (" + std::to_string(n) + ")");
    if (is_free(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vb
