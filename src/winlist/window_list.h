#pragma once
// The open-windows list: which windows are listed, under which title, in
// which order, and the forms in which the list is published (JSON for the
// main page, a signature that tells whether anything changed, the texts of
// the tray submenu). Display-free; the application side reads the windows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::winlist {

enum class WindowKind { Doc, Browser, Private };

std::string_view kind_name(WindowKind kind);  // "doc", "browser", "private"

// Nothing for windows that are never listed ("main", "quick", viewers ...).
// `is_private` is only asked for browser windows.
template <class IsPrivate>
std::optional<WindowKind> window_kind(std::string_view label, IsPrivate&& is_private) {
  if (label.starts_with("browser-")) return is_private(label) ? WindowKind::Private : WindowKind::Browser;
  if (label.starts_with("doc-") || label.starts_with("doctabs-")) return WindowKind::Doc;
  return std::nullopt;
}

inline constexpr std::size_t kMaxTitleChars = 80;

struct WindowEntry {
  std::string label;  // serialised as "id"
  std::string title;
  WindowKind kind = WindowKind::Doc;
  bool minimized = false;
  bool focused = false;
  std::uint64_t sort_number = 0;  // only used while the list is built
};

// The number after the label's last "-" (a leading "+" allowed), 0 when it
// is missing, not a number or too large.
std::uint64_t sort_number(std::string_view label);

// The window's own title cleaned for the list: the program's suffixes off,
// trimmed, a default when nothing is left, at most 80 characters. Private
// windows never show their title.
std::string list_title(WindowKind kind, std::string_view raw_title);

// Documents first, then browser and private windows; each group by sort
// number; stable otherwise.
void sort_entries(std::vector<WindowEntry>& entries);

// {"count":n,"windows":[{"id","kind","title","minimized","focused"}...]}
std::string window_list_json(const std::vector<WindowEntry>& entries);
std::string window_list_signature(const std::vector<WindowEntry>& entries);

// The tray submenu's entry text of one window and the submenu's own text.
std::string menu_item_text(const WindowEntry& entry);
std::string submenu_text(std::size_t count);

// The main page's update script for a list.
std::string main_page_script(const std::vector<WindowEntry>& entries);

}  // namespace vb::winlist
