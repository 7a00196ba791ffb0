#pragma once
// The recent documents list: newest first, at most 12 paths, one entry per
// file however it is spelled; its file "recent-documents.json" and the
// entries of the "Open Recent" submenu. Display-free.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb {

using RecentList = std::vector<std::string>;

inline constexpr const char* kRecentDocumentsFile = "recent-documents.json";
inline constexpr std::size_t kMaxMenuOfflineCopies = 8;

// Removes every entry that is the same path.
void forget_path(RecentList& list, std::string_view path);
// The path to the front, its other spellings gone, at most 12 kept.
void remember_in_list(RecentList& list, const std::string& path);
// The first 12 entries that begin with "/".
RecentList filter_absolute_paths(const RecentList& list);

// A JSON array of strings and nothing else, or an empty list.
RecentList parse_recent_documents(std::string_view bytes);
// Two-space indentation, no final line end, "[]" when empty; bytes that are
// not UTF-8 become U+FFFD.
std::string serialize_recent_documents(const RecentList& list);

// "{configuration directory}/recent-documents.json"; nothing without one.
std::optional<std::string> recent_documents_path();

// One entry of the "Open Recent" submenu.
struct RecentMenuEntry {
  bool separator = false;
  std::string id;
  std::string text;
  bool enabled = true;
  bool operator==(const RecentMenuEntry&) const = default;
};

// "{file} — {folder}", or the file alone for a file directly in "/".
std::string recent_entry_text(std::string_view path);

// The submenu: up to 8 offline copies from the end of their list
// (id, display name), a separator after them, then the recent files with
// "Clear Menu", or "No Recent Documents" when there are none.
std::vector<RecentMenuEntry> recent_menu_entries(const RecentList& recent,
                                                 const std::vector<std::pair<std::string, std::string>>& copies);

}  // namespace vb
