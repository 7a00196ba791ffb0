/*
 * Reads a document's extension from the text of its path and turns a launch argument into a path
 * to open. doc_path_from_arg first settles the form of the argument, then applies the extension
 * rule, and touches the disk last.
 */
#include "documents/doc_paths.h"

#include <glib.h>

#include <algorithm>

#include "documents/path_names.h"
#include "platform/gobj.h"

namespace vb {
namespace {

std::string lower_text(std::string_view bytes) {
  // g_utf8_strdown needs valid UTF-8, and a system path may hold any bytes.
  const std::string valid = utf8_lossy(bytes);
  GStr lower(g_utf8_strdown(valid.c_str(), static_cast<gssize>(valid.size())));
  return lower.get();
}

}  // namespace

std::string file_ext_lower(std::string_view path_or_name) {
  const auto last = last_name(path_or_name);
  if (!last) return {};
  const std::string_view name = *last;
  const auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz", while ".docx" gives nothing because its dot comes first.
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower_text(name.substr(dot + 1));
}

bool is_supported_doc_ext(std::string_view path_or_name) {
  const std::string ext = file_ext_lower(path_or_name);
  return std::find(kSupportedDocExts.begin(), kSupportedDocExts.end(), ext) != kSupportedDocExts.end();
}

std::optional<std::string> doc_path_from_arg(const std::optional<std::string>& cwd, std::string_view arg) {
  std::string path;
  if (arg.starts_with("file://")) {
    GErr error;
    GStr file(g_filename_from_uri(std::string(arg).c_str(), nullptr, out(error)));
    if (!file) return std::nullopt;
    path = file.get();
  } else {
    if (arg.find("://") != std::string_view::npos) return std::nullopt;
    // "mailto:" has no "://" and passes the test above. Sixteen bytes cover its seven letters in
    // any case without lowering a long argument.
    if (lower_text(arg.substr(0, std::min<std::size_t>(arg.size(), 16))).starts_with("mailto:"))
      return std::nullopt;
    if (arg.starts_with("/")) {
      path = std::string(arg);
    } else {
      if (!cwd) return std::nullopt;
      GStr joined(g_build_filename(cwd->c_str(), std::string(arg).c_str(), nullptr));
      path = joined.get();
    }
  }
  if (!is_supported_doc_ext(path)) return std::nullopt;
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return std::nullopt;
  return path;
}

}  // namespace vb
