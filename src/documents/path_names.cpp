/*
 * Splits paths as text, without looking at the disk, and builds comparison, last name and parent
 * on that one split. Links and ".." are therefore not resolved: "a/../b" and "b" count as
 * different.
 */
#include "documents/path_names.h"

namespace vb {

// The parts are views into the caller's text, which must outlive them. "/a//b/./c/" gives "/",
// "a", "b", "c".
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  bool first = true;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(i, end - i);
    // "./a" keeps its leading "." (a relative path); "a/./b" and "/./a" do not.
    if (!part.empty() && (part != "." || (first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
    // Ends the loop after the last part: end is then the size, so i passes it.
    i = end + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  return a == b || path_components(a) == path_components(b);
}

std::optional<std::string_view> last_name(std::string_view path) {
  const auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

std::optional<std::string> parent_path(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty() || parts.back() == "/") return std::nullopt;
  parts.pop_back();
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (parts[k] == "/") {
      out += "/";
      continue;
    }
    // The root already ends in a slash, so the parent of "/a/b" becomes "/a" and not "//a".
    if (!out.empty() && out.back() != '/') out += "/";
    out += parts[k];
  }
  return out;
}

std::string display_name(std::string_view path) {
  const auto name = last_name(path);
  return name ? utf8_lossy(*name) : std::string("Document");
}

}  // namespace vb
