/*
 * Describes the document menu bar as plain values and turns what its items carry into a document
 * kind or a list index. Nothing here touches a window, so the results depend on the arguments
 * alone. The item ids are the link to the rest: those beginning "doc:" are taken by on_doc_menu,
 * which strips the prefix and acts on what follows, while "quit", "open" and "help" are left to
 * another handler.
 */
#include "documents/doc_menu_rules.h"

#include "documents/save_rules.h"

namespace vb::docs {

using platform::MenuItem;

// The id must stay kPreferTabsId, since later changes to the check mark find the item by it.
MenuItem prefer_tabs_model(bool prefer_tabs) {
  return MenuItem::check(kPreferTabsId, "Open Documents in Tabs", prefer_tabs);
}

platform::MenuBar doc_menu_model(bool prefer_tabs) {
  const MenuItem sep = MenuItem::separator();
  // "New" appears twice: the item with the shortcut makes a document like the one in front, the
  // submenu lets the user choose the kind. "Open Recent" starts empty and has an id so that it can
  // be found and filled later.
  MenuItem file = MenuItem::submenu(
      "File",
      {
          MenuItem::item("doc:new_same", "New", "CmdOrCtrl+N"),
          MenuItem::submenu("New", {MenuItem::item("doc:new_docx", "Document"),
                                    MenuItem::item("doc:new_xlsx", "Spreadsheet"),
                                    MenuItem::item("doc:new_pptx", "Presentation")}),
          MenuItem::item("doc:open", "Open\u2026", "CmdOrCtrl+O"),
          MenuItem::submenu("Open Recent", {}, kRecentSubmenuId),
          sep,
          MenuItem::item("doc:save", "Save", "CmdOrCtrl+S"),
          MenuItem::item("doc:save_as", "Save As\u2026", "CmdOrCtrl+Shift+S"),
          MenuItem::item("doc:export_pdf", "Export as PDF\u2026"),
          sep,
          MenuItem::item("doc:print", "Print\u2026", "CmdOrCtrl+P"),
          sep,
          MenuItem::item("doc:assistant", "Velbora Assistant", "CmdOrCtrl+Shift+K"),
          MenuItem::item("doc:engine_pack", "Offline Editing Pack\u2026"),
          sep,
          MenuItem::item("doc:close", "Close", "CmdOrCtrl+W"),
          MenuItem::item("quit", "Exit Velbora"),
      });
  // No accelerators here: the editing keys stay the editor's own.
  MenuItem edit = MenuItem::submenu("Edit", {
                                                MenuItem::item("doc:uno:Undo", "Undo"),
                                                MenuItem::item("doc:uno:Redo", "Redo"),
                                                sep,
                                                MenuItem::item("doc:uno:Cut", "Cut"),
                                                MenuItem::item("doc:uno:Copy", "Copy"),
                                                MenuItem::item("doc:uno:Paste", "Paste"),
                                                MenuItem::item("doc:uno:SelectAll", "Select All"),
                                                sep,
                                                MenuItem::item("doc:uno:SearchDialog", "Find and Replace\u2026"),
                                            });
  MenuItem view = MenuItem::submenu("View", {MenuItem::item("doc:fullscreen", "Full Screen", "F11")});
  // "open" without the prefix is not "doc:open": on_doc_menu refuses it, so it does not bring up
  // the Open dialog.
  MenuItem window = MenuItem::submenu("Window", {prefer_tabs_model(prefer_tabs), sep, MenuItem::item("open", "Velbora")});
  MenuItem help = MenuItem::submenu("Help", {MenuItem::item("help", "Velbora Help")});
  return {file, edit, view, window, help};
}

// The family decides, not the extension itself, so any extension in the "sheet" family leads to a
// new "xlsx". An unknown family falls through to "docx".
std::string new_kind_for_ext(const std::optional<std::string>& ext) {
  if (!ext) return "docx";
  const auto family = editor_family(*ext);
  if (family == "sheet") return "xlsx";
  if (family == "slides") return "pptx";
  return "docx";
}

std::optional<std::size_t> recent_menu_index(std::string_view rest, std::size_t count) {
  auto n = parse_header_u64(rest);
  // With 3 entries "2" is accepted and "3" is not; with none every number is refused. The
  // comparison comes before the cast, so a huge number cannot be shortened into a valid index.
  if (!n || *n >= count) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

// Keeps the order of the entries. A separator's id and text are ignored, and the empty braces
// leave the items without a shortcut.
std::vector<MenuItem> recent_menu_items(const std::vector<RecentMenuEntry>& entries) {
  std::vector<MenuItem> out;
  for (const auto& e : entries)
    out.push_back(e.separator ? MenuItem::separator() : MenuItem::item(e.id, e.text, {}, e.enabled));
  return out;
}

}  // namespace vb::docs
