/*
 * Treats the list as a plain vector whose order carries its meaning, converts it to and from JSON
 * text, and turns it into menu entries. No function here takes a lock, so a list shared between
 * threads must be guarded by the caller. Reading takes two steps: parse_recent_documents checks
 * the shape of the text, and filter_absolute_paths then drops the entries that are not absolute.
 * Menu ids carry a position in the list, not a path, so they fit only the list they were built
 * from.
 */
#include "documents/recent_documents.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "documents/docs_state.h"
#include "documents/path_names.h"
#include "platform/dirs.h"

namespace vb {

void forget_path(RecentList& list, std::string_view path) {
  std::erase_if(list, [&](const std::string& entry) { return same_path(entry, path); });
}

// `path` must not refer to an element of `list`: the erase would move or destroy that string
// before the insert reads it.
void remember_in_list(RecentList& list, const std::string& path) {
  forget_path(list, path);
  list.insert(list.begin(), path);
  if (list.size() > kMaxRecentDocuments) list.resize(kMaxRecentDocuments);
}

RecentList filter_absolute_paths(const RecentList& list) {
  RecentList out;
  for (const auto& entry : list) {
    if (out.size() == kMaxRecentDocuments) break;
    if (entry.starts_with("/")) out.push_back(entry);
  }
  return out;
}

RecentList parse_recent_documents(std::string_view bytes) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which fails
  // the array test below.
  const auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!parsed.is_array()) return {};
  RecentList out;
  for (const auto& item : parsed) {
    // One wrong item rejects the whole list: ["/a", 3] gives an empty list, not "/a".
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string serialize_recent_documents(const RecentList& list) {
  nlohmann::json array = nlohmann::json::array();
  // dump() throws on bytes that are not UTF-8, and a path may hold such bytes, so each one is
  // converted first.
  for (const auto& entry : list) array.push_back(utf8_lossy(entry));
  return array.dump(2);
}

std::optional<std::string> recent_documents_path() {
  auto dir = dirs::app_config();
  if (!dir) return std::nullopt;
  return *dir + "/" + kRecentDocumentsFile;
}

std::string recent_entry_text(std::string_view path) {
  const std::string file = display_name(path);
  const auto parent = parent_path(path);
  const auto folder = parent ? last_name(*parent) : std::nullopt;
  if (!folder) return file;
  return file + " \u2014 " + utf8_lossy(*folder);
}

std::vector<RecentMenuEntry> recent_menu_entries(const RecentList& recent,
                                                 const std::vector<std::pair<std::string, std::string>>& copies) {
  std::vector<RecentMenuEntry> out;
  std::size_t shown = 0;
  // Walks from the back: of ten copies, those at index 9 down to 2 are shown.
  for (auto it = copies.rbegin(); it != copies.rend() && shown < kMaxMenuOfflineCopies; ++it, ++shown)
    out.push_back({false, "doc:cloud:" + it->first, it->second + " \u2014 Velbora (offline copy)", true});
  if (!copies.empty()) out.push_back({true, {}, {}, true});
  if (recent.empty()) {
    out.push_back({false, "doc:recent_none", "No Recent Documents", false});
    return out;
  }
  for (std::size_t i = 0; i < recent.size(); ++i)
    out.push_back({false, "doc:recent:" + std::to_string(i), recent_entry_text(recent[i]), true});
  out.push_back({true, {}, {}, true});
  out.push_back({false, "doc:recent_clear", "Clear Menu", true});
  return out;
}

}  // namespace vb
