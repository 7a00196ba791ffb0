// The open-windows list's rules: which windows, which titles, which order,
// and the texts it is published with.

#include <gtest/gtest.h>

#include "winlist/window_list.h"

namespace vb::winlist {
namespace {

const std::string kDash = " \u2014 ";

// Fills title and sort_number through the functions under test, so the order and publishing tests
// below work on derived values, not hand-made ones. The number is read from e.label, because the
// label parameter has already been moved from.
WindowEntry entry(std::string label, WindowKind kind, std::string raw, bool minimized = false, bool focused = false) {
  WindowEntry e;
  e.label = std::move(label);
  e.kind = kind;
  e.title = list_title(kind, raw);
  e.minimized = minimized;
  e.focused = focused;
  e.sort_number = sort_number(e.label);
  return e;
}

// The callback's answer turns "browser-2" from Browser to Private. The refused labels are tried
// with the callback that says yes, so being private cannot make an entry out of a window that has
// no kind.
TEST(WindowList, KindsFromLabels) {
  auto never_private = [](std::string_view) { return false; };
  auto always_private = [](std::string_view) { return true; };
  EXPECT_EQ(window_kind("doc-3", never_private), WindowKind::Doc);
  EXPECT_EQ(window_kind("doctabs-1", never_private), WindowKind::Doc);
  EXPECT_EQ(window_kind("browser-2", never_private), WindowKind::Browser);
  EXPECT_EQ(window_kind("browser-2", always_private), WindowKind::Private);
  for (const char* none : {"main", "quick", "viewer-1", "enginepack", "doctabbar-1", "bchrome-1", "btab-1-2",
                           "bpopup-1", "document-1"})
    EXPECT_FALSE(window_kind(none, always_private)) << none;
}

// "doc--3" giving 3 shows that the number starts after the last dash, and a single plus before the
// digits is allowed. 18446744073709551615 is the largest unsigned 64-bit value; one more overflows
// and gives 0, the same as no number at all.
TEST(WindowList, SortNumbers) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"doc-12", 12}, {"doc-+7", 7}, {"doc-", 0}, {"doc-x1", 0}, {"doc-1x", 0}, {"doc--3", 3},
      {"doc-18446744073709551615", 18446744073709551615ull}, {"doc-18446744073709551616", 0}, {"main", 0},
      {"doc-++1", 0}, {"doc- 1", 0}};
  for (const auto& [label, n] : cases) EXPECT_EQ(sort_number(label), n) << label;
}

TEST(WindowList, Titles) {
  struct Case {
    WindowKind kind;
    std::string raw;
    std::string want;
  };
  // Suffixes are cut first, then blanks are trimmed, and only an empty remainder falls back to the
  // name of the kind: blanks before the suffix "Velbora Browser" end as "Velbora Browser". A
  // repeated suffix goes completely, and the no-break space counts as a blank. A private window
  // gets its fixed text whatever its page is called.
  const Case cases[] = {
      {WindowKind::Doc, "*Report.docx" + kDash + "Velbora Docs", "*Report.docx"},
      // The suffixes go in a fixed order: only the last " — Velbora" goes here.
      {WindowKind::Doc, "Plan" + kDash + "Velbora Docs" + kDash + "Velbora", "Plan" + kDash + "Velbora Docs"},
      {WindowKind::Browser, "News" + kDash + "Velbora Browser" + kDash + "Velbora Browser", "News"},
      {WindowKind::Browser, "News" + kDash + "Velbora" + kDash + "Velbora", "News"},
      {WindowKind::Browser, "", "Velbora Browser"},
      {WindowKind::Browser, "  " + kDash + "Velbora Browser", "Velbora Browser"},
      {WindowKind::Doc, "\t \u00a0", "Document"},
      {WindowKind::Doc, "  Notes.odt  ", "Notes.odt"},
      {WindowKind::Doc, "Velbora", "Velbora"},
      {WindowKind::Doc, "A - Velbora", "A - Velbora"},  // a hyphen is no dash
      {WindowKind::Private, "Secret page" + kDash + "Velbora Browser", "Private window"},
      {WindowKind::Private, "", "Private window"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_title(c.kind, c.raw), c.want) << c.raw;
}

TEST(WindowList, LongTitlesKeepTheirFirst80Characters) {
  EXPECT_EQ(list_title(WindowKind::Doc, std::string(100, 'a')), std::string(80, 'a'));
  // Characters, not bytes: 100 two-byte letters become 80 of them.
  std::string wide;
  // Each letter takes two bytes in UTF-8, so a cut at 80 bytes would leave 40 letters where 80 are
  // expected.
  for (int i = 0; i < 100; ++i) wide += "\u00e9";
  std::string want;
  for (int i = 0; i < 80; ++i) want += "\u00e9";
  EXPECT_EQ(list_title(WindowKind::Doc, wide), want);
  // The suffix is cut before the length.
  EXPECT_EQ(list_title(WindowKind::Doc, std::string(80, 'b') + kDash + "Velbora Docs"), std::string(80, 'b'));
}

TEST(WindowList, DocumentsFirstThenByNumber) {
  // By number, 2 comes before 10, where plain text order would put "browser-10" before
  // "browser-2". Numbers are compared across both document prefixes, so "doctabs-5" lands between
  // 3 and 12. The private window comes last here, with the highest browser number.
  std::vector<WindowEntry> list = {entry("browser-1", WindowKind::Browser, "B1"),
                                   entry("doc-12", WindowKind::Doc, "D12"),
                                   entry("browser-10", WindowKind::Private, "P"),
                                   entry("doc-3", WindowKind::Doc, "D3"),
                                   entry("browser-2", WindowKind::Browser, "B2"),
                                   entry("doctabs-5", WindowKind::Doc, "T5")};
  sort_entries(list);
  std::vector<std::string> order;
  for (const auto& e : list) order.push_back(e.label);
  EXPECT_EQ(order, (std::vector<std::string>{"doc-3", "doctabs-5", "doc-12", "browser-1", "browser-2", "browser-10"}));
}

TEST(WindowList, PublishedForms) {
  std::vector<WindowEntry> list = {entry("doc-3", WindowKind::Doc, "*Report.docx" + kDash + "Velbora Docs", true),
                                   entry("browser-1", WindowKind::Browser, "", false, true),
                                   entry("browser-4", WindowKind::Private, "x", true)};
  EXPECT_EQ(window_list_json(list),
            R"({"count":3,"windows":[)"
            R"({"id":"doc-3","kind":"doc","title":"*Report.docx","minimized":true,"focused":false},)"
            R"({"id":"browser-1","kind":"browser","title":"Velbora Browser","minimized":false,"focused":true},)"
            R"({"id":"browser-4","kind":"private","title":"Private window","minimized":true,"focused":false}]})");
  // One line per window with id, kind, title, minimized and focused, and no newline after the
  // last.
  EXPECT_EQ(window_list_signature(list),
            "doc-3|doc|*Report.docx|true|false\nbrowser-1|browser|Velbora Browser|false|true\n"
            "browser-4|private|Private window|true|false");
  EXPECT_EQ(menu_item_text(list[0]), "Document: *Report.docx (minimised)");
  EXPECT_EQ(menu_item_text(list[1]), "Browser: Velbora Browser");
  EXPECT_EQ(menu_item_text(list[2]), "Private window (minimised)");
  EXPECT_EQ(submenu_text(3), "Open windows (3)");
  EXPECT_EQ(submenu_text(0), "Open windows");
  EXPECT_EQ(window_list_json({}), R"({"count":0,"windows":[]})");
  EXPECT_EQ(window_list_signature({}), "");
  // The && makes the script do nothing on a page that has not set up the receiving object.
  EXPECT_EQ(main_page_script({}), R"(window.__VELBORA_WINDOWS__&&window.__VELBORA_WINDOWS__.set({"count":0,"windows":[]});)");
  // A title that is not valid UTF-8 still gives JSON.
  std::vector<WindowEntry> bad = {entry("doc-1", WindowKind::Doc, "a\xff")};
  // A 0xff byte never occurs in UTF-8. Only the count is checked, so how the byte is replaced is
  // left open.
  EXPECT_NE(window_list_json(bad).find("\"count\":1"), std::string::npos);
}

}  // namespace
}  // namespace vb::winlist
