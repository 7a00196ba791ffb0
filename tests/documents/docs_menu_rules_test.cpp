// The document menu bar as a table, and the rules of its "recent:" and
// "new_same" items.
#include <gtest/gtest.h>

#include "documents/doc_menu_rules.h"

namespace vb::docs {
namespace {

using platform::MenuItem;
using platform::MenuItemKind;

// "menu > [submenu >] label | id | accelerator", separators as "menu > ---".
void flatten(const std::vector<MenuItem>& items, const std::string& path, std::vector<std::string>& out) {
  // Rows come out depth first: a submenu's own row is pushed before its children, and the children
  // get the parent's label and " > " in front of theirs.
  for (const auto& m : items) {
    if (m.kind == MenuItemKind::Separator) out.push_back(path + "---");
    else if (m.kind == MenuItemKind::Submenu) {
      // The id follows the arrow only when there is one, so "Open Recent" ends in ">
      // doc:recent_menu" while "File > New >" ends at the arrow.
      out.push_back(path + m.label + " >" + (m.id.empty() ? "" : " " + m.id));
      flatten(m.children, path + m.label + " > ", out);
    } else {
      // An empty accelerator still leaves the space after the last bar, and a check item adds its
      // own leading space. That is why the tabs row reads "doc:prefer_tabs |  [ ]" with two
      // spaces.
      out.push_back(path + m.label + " | " + m.id + " | " + m.accelerator + (m.kind == MenuItemKind::Check ? (m.checked ? " [x]" : " [ ]") : ""));
    }
  }
}

TEST(DocMenu, MenuBarMatchesTheTable) {
  std::vector<std::string> rows;
  flatten(doc_menu_model(false), "", rows);
  const std::vector<std::string> expected = {
      "File >",
      "File > New | doc:new_same | CmdOrCtrl+N",
      "File > New >",
      "File > New > Document | doc:new_docx | ",
      "File > New > Spreadsheet | doc:new_xlsx | ",
      "File > New > Presentation | doc:new_pptx | ",
      "File > Open\u2026 | doc:open | CmdOrCtrl+O",
      "File > Open Recent > doc:recent_menu",
      "File > ---",
      "File > Save | doc:save | CmdOrCtrl+S",
      "File > Save As\u2026 | doc:save_as | CmdOrCtrl+Shift+S",
      "File > Export as PDF\u2026 | doc:export_pdf | ",
      "File > ---",
      "File > Print\u2026 | doc:print | CmdOrCtrl+P",
      "File > ---",
      "File > Velbora Assistant | doc:assistant | CmdOrCtrl+Shift+K",
      "File > Offline Editing Pack\u2026 | doc:engine_pack | ",
      "File > ---",
      "File > Close | doc:close | CmdOrCtrl+W",
      "File > Exit Velbora | quit | ",
      "Edit >",
      "Edit > Undo | doc:uno:Undo | ",
      "Edit > Redo | doc:uno:Redo | ",
      "Edit > ---",
      "Edit > Cut | doc:uno:Cut | ",
      "Edit > Copy | doc:uno:Copy | ",
      "Edit > Paste | doc:uno:Paste | ",
      "Edit > Select All | doc:uno:SelectAll | ",
      "Edit > ---",
      "Edit > Find and Replace\u2026 | doc:uno:SearchDialog | ",
      "View >",
      "View > Full Screen | doc:fullscreen | F11",
      "Window >",
      "Window > Open Documents in Tabs | doc:prefer_tabs |  [ ]",
      "Window > ---",
      "Window > Velbora | open | ",
      "Help >",
      "Help > Velbora Help | help | ",
  };
  EXPECT_EQ(rows, expected);
  // Index 3 is Window, the fourth top-level menu of the table, and its child 0 is the tabs item. A
  // reordering of either must be followed here.
  EXPECT_TRUE(doc_menu_model(true)[3].children[0].checked);
  // Every accelerator parses and none is named twice.
  auto bound = platform::bound_accelerators(doc_menu_model(false));
  ASSERT_TRUE(bound) << bound.error();
  // Eight rows above carry an accelerator: N, O, S, Shift+S, P, Shift+K, W and F11. The Edit rows
  // carry none, so they add nothing to the count.
  EXPECT_EQ(bound->size(), 8u);
}

TEST(DocMenu, RecentItemsNameAnEntryOfTheCurrentList) {
  struct Case {
    const char* rest;
    std::size_t count;
    std::optional<std::size_t> index;
  };
  // An index is digits with at most one leading plus, and must be below the count: "1" of 2 gives
  // 1, "2" of 2 gives nothing, and "0" of an empty list gives nothing. Leading zeros are accepted.
  // 18446744073709551615 is the largest 64-bit value and fails against the count of 3; the next
  // number no longer fits 64 bits.
  const Case cases[] = {
      {"0", 2, 0},    {"1", 2, 1},        {"+1", 2, 1},       {"2", 2, std::nullopt},
      {"-1", 2, std::nullopt}, {"", 2, std::nullopt}, {"+", 2, std::nullopt}, {"1x", 2, std::nullopt},
      {" 1", 2, std::nullopt}, {"++1", 2, std::nullopt}, {"0", 0, std::nullopt},
      {"18446744073709551615", 3, std::nullopt}, {"18446744073709551616", 3, std::nullopt},
      {"0001", 2, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_menu_index(c.rest, c.count), c.index) << c.rest;
}

TEST(DocMenu, NewDocumentOfTheKindInFront) {
  struct Case {
    std::optional<std::string> ext;
    const char* kind;
  };
  // Spreadsheet and presentation extensions keep their kind, in old, open and current formats
  // alike. The other inputs fall back to docx, including pdf, an empty extension and no extension
  // at all.
  const Case cases[] = {{"ods", "xlsx"},  {"xls", "xlsx"},  {"xlsx", "xlsx"}, {"odp", "pptx"}, {"ppt", "pptx"},
                        {"pptx", "pptx"}, {"pdf", "docx"},  {"odt", "docx"},  {"doc", "docx"}, {"", "docx"},
                        {std::nullopt, "docx"}};
  for (const auto& c : cases) EXPECT_EQ(new_kind_for_ext(c.ext), c.kind) << c.ext.value_or("(none)");
}

}  // namespace
}  // namespace vb::docs
