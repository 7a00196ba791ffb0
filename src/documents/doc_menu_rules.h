#pragma once
// The document menu bar as a model, and the display-free rules of its
// items: the kind of a new document like the one in front, and the recent
// entry an "Open Recent" item names.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/recent_documents.h"
#include "platform/menu_model.h"

namespace vb::docs {

// The "Open Recent" submenu, refilled whenever the recent list changes.
inline constexpr const char* kRecentSubmenuId = "doc:recent_menu";
inline constexpr const char* kPreferTabsId = "doc:prefer_tabs";

// File, Edit, View, Window and Help; "Open Recent" empty, "Open Documents
// in Tabs" checked as `prefer_tabs`.
platform::MenuBar doc_menu_model(bool prefer_tabs);
platform::MenuItem prefer_tabs_model(bool prefer_tabs);

// "xlsx" for a spreadsheet, "pptx" for a presentation, else (also without a
// document) "docx".
std::string new_kind_for_ext(const std::optional<std::string>& ext);

// The index named by the text after "doc:recent:" (decimal, an optional
// leading "+", nothing else) when it is within a list of `count` entries.
std::optional<std::size_t> recent_menu_index(std::string_view rest, std::size_t count);

std::vector<platform::MenuItem> recent_menu_items(const std::vector<RecentMenuEntry>& entries);

}  // namespace vb::docs
