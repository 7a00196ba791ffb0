// Closing and tabs without a display: which question a document gets, what
// each answer does (a dismissed dialog never throws work away), the quit's
// next question, which tab shows after one goes, the tab layout, what the
// tab bar is told, and who may speak for a tab bar.
#include <gtest/gtest.h>

#include "documents/close_rules.h"
#include "documents/tab_rules.h"

namespace vb {
namespace {

DocWindow loaded_doc(DocTarget target, const std::string& name = "Plan.docx") {
  DocWindow d;
  d.target = std::move(target);
  d.name = name;
  d.loaded = true;
  return d;
}

TEST(CloseRules, WhichQuestion) {
  DocWindow clean = loaded_doc(OfficeTarget{"0123456789abcdef0123456789abcdef"});
  EXPECT_FALSE(close_needs_question(clean));

  DocWindow never_loaded = loaded_doc(NewTarget{});
  never_loaded.loaded = false;
  never_loaded.version = 5;  // unsaved, but its editor never loaded
  EXPECT_FALSE(close_needs_question(never_loaded));

  DocWindow cloud = clean;
  cloud.modified = true;
  ASSERT_TRUE(close_needs_question(cloud));
  auto q = close_question(cloud);
  EXPECT_EQ(q.kind, CloseQuestionKind::unsaved);
  EXPECT_EQ(q.title, "Do you want to save the changes you made to \u201cPlan.docx\u201d?");
  EXPECT_EQ(q.text, "Your changes will be lost if you don't save them.");
  EXPECT_EQ(q.buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));

  cloud.online = false;
  q = close_question(cloud);
  EXPECT_EQ(q.kind, CloseQuestionKind::offline);
  EXPECT_EQ(q.title, "\u201cPlan.docx\u201d has edits that are not saved yet");
  EXPECT_NE(q.text.find("lose the newer edits?"), std::string::npos);
  EXPECT_EQ(q.buttons, (std::vector<std::string>{"Keep Open", "Close Anyway"}));

  DocWindow fresh = loaded_doc(NewTarget{}, "Document 1.docx");
  fresh.version = 2;
  fresh.online = false;
  EXPECT_EQ(close_question(fresh).text,
            "Saving needs an internet connection. Close anyway and lose this document?");

  // Write trouble wins over the connection, and shows the error first.
  DocWindow local = loaded_doc(LocalTarget{"/tmp/a.docx"}, "a.docx");
  local.online = false;
  local.pending_write = PendingWrite{3, "bytes"};
  local.write_error = "Permission denied";
  q = close_question(local);
  EXPECT_EQ(q.kind, CloseQuestionKind::write_trouble);
  EXPECT_EQ(q.title, "\u201ca.docx\u201d could not be saved to disk");
  EXPECT_EQ(q.text,
            "Permission denied\n\nSave your latest version somewhere else, or close and lose the changes "
            "that are not on disk.");
  EXPECT_EQ(q.buttons.front(), "Save As\u2026");
}

TEST(CloseRules, Answers) {
  using K = CloseQuestionKind;
  using A = CloseAnswer;
  struct Case {
    K kind;
    std::optional<int> button;
    A want;
  };
  const Case cases[] = {
      {K::unsaved, 0, A::save},
      {K::unsaved, 1, A::close},
      {K::unsaved, 2, A::keep},
      {K::unsaved, std::nullopt, A::keep},
      {K::offline, 0, A::keep},
      {K::offline, 1, A::close},
      // Escape or the close box on the offline question keeps the edits.
      {K::offline, std::nullopt, A::keep},
      {K::write_trouble, 0, A::save_as},
      {K::write_trouble, 1, A::close},
      {K::write_trouble, 2, A::keep},
      {K::write_trouble, std::nullopt, A::keep},
      {K::write_trouble, 7, A::keep},
  };
  for (const auto& c : cases)
    EXPECT_EQ(close_answer(c.kind, c.button), c.want)
        << static_cast<int>(c.kind) << " " << (c.button ? *c.button : -1);
}

TEST(CloseRules, QuitAsksOnceAtATime) {
  DocWindow clean = loaded_doc(OfficeTarget{"0123456789abcdef0123456789abcdef"});
  DocWindow dirty = clean;
  dirty.modified = true;
  DocWindow closing = dirty;
  closing.closing = true;
  DocWindow asked = dirty;
  asked.asking = true;
  DocWindow saving = dirty;
  saving.pending_saves[4] = true;  // "Save" chosen, the save under way

  using Order = std::vector<std::pair<std::string, const DocWindow*>>;
  EXPECT_FALSE(next_quit_question(Order{{"doc-0", &clean}, {"doc-1", &closing}}));
  auto next = next_quit_question(Order{{"doc-0", &clean}, {"doc-1", &closing}, {"doc-2", &dirty}});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->label, "doc-2");
  EXPECT_FALSE(next->pending);
  // A document whose question is on screen holds the quit: it is neither
  // skipped (the quit would exit under the open question) nor asked again.
  // One whose "save, then close" is under way is asked again: its page may
  // never answer, and the quit must not wait on it for good.
  for (const auto& [d, pending] : {std::pair{&asked, true}, std::pair{&saving, false}}) {
    next = next_quit_question(Order{{"doc-3", d}, {"doc-2", &dirty}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "doc-3");
    EXPECT_EQ(next->pending, pending);
    EXPECT_EQ(close_pending(*d), pending);
  }
}

TEST(TabRules, NextActiveTab) {
  struct Case {
    std::vector<std::string> tabs;
    std::optional<std::string> active;
    std::string removed;
    std::optional<std::string> want;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, "b", "b", "c", {"a", "c"}},  // the successor takes the middle's place
      {{"a", "b", "c"}, "c", "c", "b", {"a", "b"}},  // the last gives way to the one before
      {{"a", "b", "c"}, "a", "c", "a", {"a", "b"}},  // another tab stays active
      {{"a"}, "a", "a", std::nullopt, {}},          {{"a", "b"}, std::nullopt, "a", std::nullopt, {"b"}},
      {{"a", "b"}, "b", "x", "b", {"a", "b"}},  // not a tab: nothing moves
  };
  for (const auto& c : cases) {
    TabWindow t{c.tabs, c.active};
    EXPECT_EQ(remove_tab(t, c.removed), c.want) << c.removed;
    EXPECT_EQ(t.tabs, c.left);
    EXPECT_EQ(t.active, c.want);
  }
}

TEST(TabRules, Layout) {
  auto l = tab_layout(840, false);
  EXPECT_EQ(l.bar_height, 36);
  EXPECT_EQ(l.doc_y, 36);
  EXPECT_EQ(l.doc_height, 804);
  l = tab_layout(840, true);
  EXPECT_EQ(l.bar_height, 1);  // the bar's page lives on, out of the way
  EXPECT_EQ(l.doc_y, 0);
  EXPECT_EQ(l.doc_height, 840);
  EXPECT_EQ(tab_layout(90, false).doc_height, 100);
}

TEST(TabRules, EntriesTitleAndScript) {
  DocWindow a = loaded_doc(OfficeTarget{"0123456789abcdef0123456789abcdef"}, "A.docx");
  DocWindow b = loaded_doc(NewTarget{}, "B.xlsx");
  b.modified = true;
  const std::vector<TabEntry> entries{tab_entry("doc-1", a, "doc-2"), tab_entry("doc-2", b, "doc-2")};
  EXPECT_EQ(tab_entries_json(entries).dump(),
            R"([{"id":"doc-1","title":"A.docx","dirty":false,"active":false},)"
            R"({"id":"doc-2","title":"B.xlsx","dirty":true,"active":true}])");
  EXPECT_EQ(tab_window_title(entries), "*B.xlsx \u2014 Velbora Docs");
  EXPECT_FALSE(tab_window_title({tab_entry("doc-1", a, std::nullopt)}));
  EXPECT_EQ(tabs_render_script({}), "window.__VB_TABS__&&window.__VB_TABS__.render([]);");
  // A name that cannot be written as JSON gives the empty list, whole.
  DocWindow bad = a;
  bad.name = "\xff\xfe.docx";
  EXPECT_EQ(tabs_render_script({tab_entry("doc-1", bad, "doc-1")}),
            "window.__VB_TABS__&&window.__VB_TABS__.render([]);");
}

TEST(TabRules, WhoSpeaksForATabBar) {
  struct Case {
    const char* label;
    std::optional<std::string> url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"doctabbar-3", "vbapp://localhost/tabs.html", "doctabs-3"},
      {"doctabbar-3", "http://vbapp.localhost/tabs.html", "doctabs-3"},
      {"doctabbar-3", "https://velbora.com/tabs.html", std::nullopt},
      {"doctabbar-3", "vbapp://evil/tabs.html", std::nullopt},
      {"doctabbar-3", std::nullopt, std::nullopt},  // its address cannot be read
      {"doc-3", "vbapp://localhost/tabs.html", std::nullopt},
      {"doctabbar", "vbapp://localhost/tabs.html", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> url;
    if (c.url) url = *c.url;
    EXPECT_EQ(tab_window_of_bar(c.label, url), c.want) << c.label << " " << c.url.value_or("(none)");
  }
}

}  // namespace
}  // namespace vb
