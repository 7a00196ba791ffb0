// Closing document windows and quitting with documents open, inside a real
// application on the test desktop: which closes ask and which do not, the
// answers of each question, the release of a linked document with its
// fallback, the quit's questions one at a time, a save-then-close that
// never ends, and tabbed windows (which tab shows after one closes, the
// layout, the title and the tab bar page, the tab bar's commands and their
// caller check).
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

#include "doc_view_support.h"
#include "docs_test_app.h"
#include "documents/doc_closing.h"
#include "documents/doc_registry.h"
#include "documents/doc_tabs.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "main/app_commands.h"
#include "main/app_config.h"
#include "main/documents_wiring.h"
#include "main/shared.h"
#include "main/window_events.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/dispatcher_bodies.h"
#include "shell/permissions.h"
#include "support/main_loop_wait.h"

namespace vb::docs {
using platform::App;

App& app() {
  static App& a = make_docs_test_app("com.velbora.desktop.docclosingtest");
  return a;
}

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kOfficeId = "0123456789abcdef0123456789abcdef";
// The document page's command global, recording what it is sent.
const std::string kRecordingPage =
    "window.__LUMODOC__ = {cmd: function (m) { (window.__seen = window.__seen || []).push(m.op); }};";

struct Shown {
  GtkWidget* dialog;
  std::string title;
};

std::vector<Shown> shown_dialogs() {
  std::vector<Shown> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      out.push_back({GTK_WIDGET(w->data), gtk_window_get_title(GTK_WINDOW(w->data))});
  g_list_free(all);
  return out;
}

// Waits for exactly one question and answers it with `response` (a button
// index, or GTK_RESPONSE_DELETE_EVENT for Escape or the close box).
std::string answer_the_question(int response) {
  if (!test::wait_until([] { return !shown_dialogs().empty(); }, 30s)) return "(no question)";
  auto dialogs = shown_dialogs();
  if (dialogs.size() != 1) return "(" + std::to_string(dialogs.size()) + " questions)";
  const std::string title = dialogs[0].title;
  gtk_dialog_response(GTK_DIALOG(dialogs[0].dialog), response);
  return title;
}

// A few turns of the main loop, for what was posted to settle.
void settle() {
  const auto until = Clock::now() + 300ms;
  test::wait_until([&] { return Clock::now() >= until; }, 2s);
}

DocWindow record(DocTarget target, const std::string& name) {
  DocWindow d;
  d.target = std::move(target);
  d.name = name;
  d.handle = std::string(32, 'a');
  d.loaded = true;
  return d;
}
DocWindow unsaved_cloud(const std::string& name) {
  DocWindow d = record(OfficeTarget{kOfficeId}, name);
  d.modified = true;
  return d;
}

std::vector<std::string> seen_ops(const std::string& view) {
  auto r = run_js(view, "return window.__seen || [];");
  std::vector<std::string> out;
  if (!r) return out;
  auto v = parse_json_strict(*r);
  if (v && v->is_array())
    for (const auto& e : *v) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  return out;
}

bool gone(const std::string& label) { return !record_of(label) && !app().has_window(label); }

class DocsClosing : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    docs_services() = DocsServices{};
    install_documents(app());
    docs().prefer_tabs = false;
    docs().quitting = false;
    docs().exiting = false;
  }

  void TearDown() override {
    for (auto& d : shown_dialogs()) gtk_widget_destroy(d.dialog);
    for (const auto& w : app().window_labels()) app().destroy(w);
    docs().windows.with([](auto& w) { w.clear(); });
    docs().tab_windows.with([](auto& t) { t.clear(); });
    docs().quitting = false;
    docs().exiting = false;
  }

  std::string next_label(const char* prefix) { return prefix + std::to_string(docs().take_window_number()); }

  // A document window on a page that records what it is sent.
  std::string open_doc(DocWindow rec) {
    const std::string label = next_label("doc-");
    platform::WindowOptions w;
    w.label = label;
    w.title = rec.name;
    w.size = {600, 400};
    platform::ViewOptions v;
    v.label = label;
    v.url = "about:blank";
    v.init_scripts.push_back({kRecordingPage, platform::ScriptFrames::TopOnly});
    EXPECT_TRUE(app().create_window(w, v));
    insert_doc(docs(), label, std::move(rec));
    EXPECT_TRUE(test::wait_until(
        [&] {
          auto r = run_js(label, "return !!window.__LUMODOC__;");
          return r && *r == "true";
        },
        30s));
    return label;
  }
};

TEST_F(DocsClosing, CleanAndNeverLoadedDocumentsCloseWithoutAQuestion) {
  const std::string clean = open_doc(record(OfficeTarget{kOfficeId}, "Clean.docx"));
  DocWindow fresh = record(NewTarget{}, "Document 1.docx");
  fresh.loaded = false;
  fresh.version = 4;  // counts as unsaved, but its editor never loaded
  const std::string never = open_doc(fresh);
  app().close(clean);
  app().close(never);
  EXPECT_TRUE(test::wait_until([&] { return gone(clean) && gone(never); }, 30s));
  settle();
  EXPECT_TRUE(shown_dialogs().empty());
}

TEST_F(DocsClosing, ALinkedDocumentIsReleasedAndGoesByTheFallbackWhenThePageNeverAnswers) {
  DocWindow local = record(LocalTarget{"/tmp/never.docx"}, "never.docx");
  local.server_id = kOfficeId;
  const std::string label = open_doc(local);
  const auto asked = Clock::now();
  app().close(label);
  ASSERT_TRUE(test::wait_until([&] { return seen_ops(label) == std::vector<std::string>{"release"}; }, 30s));
  EXPECT_TRUE(record_of(label) && record_of(label)->closing);
  EXPECT_TRUE(app().has_window(label)) << "the page gets its time to let go";
  ASSERT_TRUE(test::wait_until([&] { return gone(label); }, 30s));
  EXPECT_GE(Clock::now() - asked, 2400ms);

  // A second close while the page lets go closes at once.
  const std::string again = open_doc(local);
  app().close(again);
  ASSERT_TRUE(test::wait_until([&] { return record_of(again) && record_of(again)->closing; }, 30s));
  app().close(again);
  // At once: gone once the events already queued have run, with no wait
  // for a timer.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(gone(again)) << "not by the fallback";
  settle();
  EXPECT_TRUE(shown_dialogs().empty());
}

TEST_F(DocsClosing, TheUnsavedQuestionCancelsOrCloses) {
  const std::string label = open_doc(unsaved_cloud("Plan.docx"));
  app().close(label);
  EXPECT_EQ(answer_the_question(2), "Do you want to save the changes you made to \u201cPlan.docx\u201d?");
  settle();
  EXPECT_TRUE(app().has_window(label));
  ASSERT_TRUE(record_of(label));
  EXPECT_FALSE(record_of(label)->closing);

  // A second close while the question is open asks nothing new.
  app().close(label);
  settle();
  app().close(label);
  settle();
  EXPECT_EQ(shown_dialogs().size(), 1u);
  EXPECT_EQ(answer_the_question(1), "Do you want to save the changes you made to \u201cPlan.docx\u201d?");
  EXPECT_TRUE(test::wait_until([&] { return gone(label); }, 30s));
}

TEST_F(DocsClosing, DismissingTheOfflineQuestionKeepsTheEdits) {
  DocWindow offline = unsaved_cloud("Plan.docx");
  offline.online = false;
  const std::string label = open_doc(offline);
  app().close(label);
  EXPECT_EQ(answer_the_question(GTK_RESPONSE_DELETE_EVENT),
            "\u201cPlan.docx\u201d has edits that are not saved yet");
  settle();
  EXPECT_TRUE(app().has_window(label));
  EXPECT_TRUE(record_of(label));
  // Only the explicit button throws the edits away.
  app().close(label);
  EXPECT_EQ(answer_the_question(1), "\u201cPlan.docx\u201d has edits that are not saved yet");
  EXPECT_TRUE(test::wait_until([&] { return gone(label); }, 30s));
}

TEST_F(DocsClosing, QuitAsksAboutEachUnsavedDocumentInTurnThenReleasesTheRest) {
  const std::string a = open_doc(unsaved_cloud("A.docx"));
  const std::string b = open_doc(unsaved_cloud("B.docx"));
  const std::string clean = open_doc(record(OfficeTarget{"fedcba9876543210fedcba9876543210"}, "C.docx"));
  close_all_doc_windows(app());
  const std::string first = answer_the_question(1);
  ASSERT_TRUE(first.find("A.docx") != std::string::npos || first.find("B.docx") != std::string::npos)
      << first;
  const std::string first_label = first.find("A.docx") != std::string::npos ? a : b;
  const std::string second_label = first_label == a ? b : a;
  ASSERT_TRUE(test::wait_until([&] { return gone(first_label); }, 30s));
  EXPECT_FALSE(docs().exiting) << "one question is still to come";
  const std::string second = answer_the_question(1);
  EXPECT_NE(second, first);
  ASSERT_TRUE(test::wait_until([&] { return gone(second_label); }, 30s));
  EXPECT_TRUE(docs().exiting);
  EXPECT_TRUE(test::wait_until([&] { return seen_ops(clean) == std::vector<std::string>{"release"}; }, 30s));
  settle();
  EXPECT_TRUE(shown_dialogs().empty());
}

TEST_F(DocsClosing, CancelEndsTheQuit) {
  const std::string a = open_doc(unsaved_cloud("A.docx"));
  const std::string b = open_doc(unsaved_cloud("B.docx"));
  close_all_doc_windows(app());
  EXPECT_NE(answer_the_question(2), "(no question)");
  settle();
  EXPECT_FALSE(docs().quitting);
  EXPECT_FALSE(docs().exiting);
  EXPECT_TRUE(shown_dialogs().empty());
  EXPECT_TRUE(app().has_window(a) && app().has_window(b));
}

TEST_F(DocsClosing, AReleaseTimerDuringAQuitQuestionAsksNothingNew) {
  const std::string a = open_doc(unsaved_cloud("A.docx"));
  DocWindow local = record(LocalTarget{"/tmp/linked.docx"}, "linked.docx");
  local.server_id = kOfficeId;
  const std::string linked = open_doc(local);
  app().close(linked);  // its page never answers: the 2.5 s timer removes it
  ASSERT_TRUE(test::wait_until([&] { return record_of(linked) && record_of(linked)->closing; }, 30s));
  close_all_doc_windows(app());
  ASSERT_TRUE(test::wait_until([] { return shown_dialogs().size() == 1; }, 30s));
  ASSERT_TRUE(test::wait_until([&] { return gone(linked); }, 30s));
  settle();
  EXPECT_EQ(shown_dialogs().size(), 1u) << "the same document is not asked about twice";
  EXPECT_FALSE(docs().exiting);
  EXPECT_EQ(answer_the_question(1), "Do you want to save the changes you made to \u201cA.docx\u201d?");
  EXPECT_TRUE(test::wait_until([&] { return gone(a) && docs().exiting; }, 30s));
}

TEST_F(DocsClosing, ASaveThenCloseThatNeverEndsDoesNotTrapTheWindowOrTheQuit) {
  // "Save" goes to a page that never answers (its process hung or gone).
  const std::string label = open_doc(unsaved_cloud("Plan.docx"));
  app().close(label);
  EXPECT_EQ(answer_the_question(0), "Do you want to save the changes you made to \u201cPlan.docx\u201d?");
  ASSERT_TRUE(test::wait_until([&] { return seen_ops(label) == std::vector<std::string>{"save"}; }, 10s));
  ASSERT_FALSE(record_of(label)->pending_saves.empty());

  // A later close asks again; "Cancel" keeps the window and its edits.
  app().close(label);
  EXPECT_EQ(answer_the_question(2), "Do you want to save the changes you made to \u201cPlan.docx\u201d?");
  settle();
  EXPECT_TRUE(app().has_window(label));

  // So does the quit, and "Don't Save" lets the window go and the quit end.
  close_all_doc_windows(app());
  EXPECT_EQ(answer_the_question(1), "Do you want to save the changes you made to \u201cPlan.docx\u201d?");
  EXPECT_TRUE(test::wait_until([&] { return gone(label) && docs().exiting; }, 10s));
}

TEST_F(DocsClosing, QuittingWithNoDocumentsExitsAtOnce) {
  close_all_doc_windows(app());
  EXPECT_TRUE(docs().exiting);
  settle();
  EXPECT_TRUE(shown_dialogs().empty());
}

// A tabbed window built by hand: its tab bar on the program's page and one
// recording view per document.
class DocsTabs : public DocsClosing {
 protected:
  std::string window, bar;
  std::vector<std::string> tabs;

  void build(std::vector<DocWindow> records, int height = 840) {
    const std::string m = std::to_string(docs().take_window_number());
    window = "doctabs-" + m;
    bar = "doctabbar-" + m;
    platform::WindowOptions w;
    w.label = window;
    w.title = "Velbora Docs";
    w.size = {1000, height};
    ASSERT_TRUE(app().create_plain_window(w));
    app().show(window);
    platform::ViewOptions b;
    b.label = bar;
    b.url = "vbapp://localhost/tabs.html";
    b.bounds = platform::Rect{0, 0, 1000, 36};
    docs().tab_windows.with([&](auto& t) { t[window] = TabWindow{}; });
    ASSERT_TRUE(app().add_view(window, b));
    for (auto& rec : records) {
      const std::string label = next_label("doc-");
      platform::ViewOptions v;
      v.label = label;
      v.url = "about:blank";
      v.init_scripts.push_back({kRecordingPage, platform::ScriptFrames::TopOnly});
      ASSERT_TRUE(app().add_view(window, v));
      rec.tab_window = window;
      insert_doc(docs(), label, std::move(rec));
      docs().tab_windows.with([&](auto& t) { t[window].tabs.push_back(label); });
      tabs.push_back(label);
    }
    ASSERT_TRUE(test::wait_until(
        [&] {
          auto r = run_js(bar, "return !!window.__VB_TABS__ && document.readyState === 'complete';");
          return r && *r == "true";
        },
        30s));
  }

  std::string title() { return gtk_window_get_title(app().gtk_window(window)); }
  std::optional<std::string> active() {
    return docs().tab_windows.with([&](auto& t) { return t[window].active; });
  }
  int allocated_height(const std::string& view) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(app().web_view(view)), &a);
    return a.height;
  }
  // Where the view's top edge sits in its window.
  int allocated_y(const std::string& view) {
    GtkWidget* web = GTK_WIDGET(app().web_view(view));
    int x = 0, y = -1;
    gtk_widget_translate_coordinates(web, GTK_WIDGET(app().gtk_window(window)), 0, 0, &x, &y);
    return y;
  }
};

TEST_F(DocsTabs, ClosingTheActiveMiddleTabShowsItsSuccessor) {
  build({record(OfficeTarget{kOfficeId}, "A.docx"), record(NewTarget{}, "B.docx"),
         record(OfficeTarget{"fedcba9876543210fedcba9876543210"}, "C.docx")});
  show_doc_tab(app(), window, tabs[1]);
  EXPECT_EQ(active(), tabs[1]);
  request_close(app(), tabs[1]);
  ASSERT_TRUE(test::wait_until([&] { return !record_of(tabs[1]) && !app().has_view(tabs[1]); }, 30s));
  EXPECT_EQ(active(), tabs[2]);
  EXPECT_EQ(title(), "C.docx \u2014 Velbora Docs");
  EXPECT_TRUE(
      test::wait_until([&] { return gtk_widget_get_visible(GTK_WIDGET(app().web_view(tabs[2]))); }, 30s));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app().web_view(tabs[0]))));

  // Closing the tabbed window closes every clean tab, and the window with
  // the last one.
  app().close(window);
  EXPECT_TRUE(test::wait_until([&] { return !app().has_window(window); }, 30s));
  EXPECT_FALSE(record_of(tabs[0]) || record_of(tabs[2]));
  EXPECT_TRUE(docs().tab_windows.with([&](auto& t) { return !t.contains(window); }));
}

TEST_F(DocsTabs, ADirtySecondTabMarksTheTitleAndTheTabBar) {
  DocWindow second = record(NewTarget{}, "B.xlsx");
  second.modified = true;
  build({record(OfficeTarget{kOfficeId}, "A.docx"), second});
  show_doc_tab(app(), window, tabs[1]);
  EXPECT_EQ(title(), "*B.xlsx \u2014 Velbora Docs");
  const std::string probe =
      "var tabs = document.querySelectorAll('[role=tab]');"
      "return Array.prototype.map.call(tabs, function (t) {"
      "  var dot = t.querySelector('.close .dot'), x = t.querySelector('.close .x');"
      "  return t.title + (t.getAttribute('aria-selected') === 'true' ? ' selected' : '') + ' ' +"
      "         (getComputedStyle(dot).display !== 'none' ? dot.textContent : x.textContent) + ' ' +"
      "         t.querySelector('.close').getAttribute('aria-label');"
      "}).concat([document.getElementById('new').getAttribute('aria-label')]);";
  std::string shown;
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto r = run_js(bar, probe);
        shown = r ? *r : r.error();
        return shown ==
               "[\"A.docx \u00d7 Close A.docx\",\"B.xlsx selected \u25cf Close B.xlsx\",\"New document\"]";
      },
      30s))
      << shown;

  // The bar asks for its list itself, through the real command path.
  EXPECT_EQ(invoke(bar, "tabs_state", "{}"),
            "[{\"id\":\"" + tabs[0] + "\",\"title\":\"A.docx\",\"dirty\":false,\"active\":false},{\"id\":\"" +
                tabs[1] + "\",\"title\":\"B.xlsx\",\"dirty\":true,\"active\":true}]");
  // A document view is not a tab bar, and neither is a tab bar's label on
  // another page.
  Caller not_bar{tabs[0], window, "vbapp://localhost/tabs.html"};
  auto refused = command_bodies().tabs_state(not_bar, NoArgs{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "forbidden");
  app().load_url(bar, "about:blank");
  ASSERT_TRUE(test::wait_until([&] { return app().view_url(bar) == "about:blank"; }, 30s));
  auto elsewhere = command_bodies().tabs_state(Caller{bar, window, "vbapp://localhost/tabs.html"}, NoArgs{});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "forbidden");
}

TEST_F(DocsTabs, APushThatOvertakesTheFirstListIsNotDrawnOver) {
  // The strip changes right after the bar's first list is answered: the
  // push of that change reaches the page before the list does.
  auto& bodies = command_bodies();
  const auto real = bodies.tabs_state;
  struct Restore {
    decltype(bodies.tabs_state)& slot;
    decltype(bodies.tabs_state) real;
    ~Restore() { slot = real; }
  } restore{bodies.tabs_state, real};
  bool switched = false;
  bodies.tabs_state = [&, real](const Caller& c, const NoArgs& a) {
    auto answer = real(c, a);
    if (!switched && tabs.size() == 2) {
      switched = true;
      show_doc_tab(app(), window, tabs[1]);
    }
    return answer;
  };
  build({record(OfficeTarget{kOfficeId}, "A.docx"), record(OfficeTarget{kOfficeId}, "B.docx")});
  ASSERT_TRUE(test::wait_until([&] { return switched; }));
  bodies.tabs_state = real;
  // A later round trip on the same path: the first list has landed by then.
  EXPECT_NE(invoke(bar, "tabs_state", "{}").find("\"active\":true"), std::string::npos);
  const auto shown = run_js(bar,
                            "return Array.prototype.map.call(document.querySelectorAll('[role=tab]'), function (t) {"
                            "  return t.title + ':' + t.getAttribute('aria-selected'); });");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, "[\"A.docx:false\",\"B.docx:true\"]");
}

TEST_F(DocsTabs, TheLayoutFollowsTheWindow) {
  build({record(OfficeTarget{kOfficeId}, "A.docx")});
  show_doc_tab(app(), window, tabs[0]);
  ASSERT_TRUE(test::wait_until(
      [&] { return app().inner_size(window) && app().inner_size(window)->height == 840; }, 30s));
  layout_tab_window(app(), window);
  EXPECT_TRUE(
      test::wait_until([&] { return allocated_height(tabs[0]) == 804 && allocated_y(tabs[0]) == 36; }, 30s))
      << allocated_y(tabs[0]) << " " << allocated_height(tabs[0]);
  EXPECT_EQ(allocated_height(bar), 36);
}

TEST_F(DocsTabs, TabCommandsStayInTheirWindow) {
  DocWindow dirty = unsaved_cloud("Mine.docx");
  build({record(OfficeTarget{kOfficeId}, "A.docx"), dirty});
  const std::string other = open_doc(record(OfficeTarget{"fedcba9876543210fedcba9876543210"}, "Other.docx"));
  // A label of another window, or of nothing: no effect, no error.
  EXPECT_EQ(invoke(bar, "tabs_close", "{id: " + json(other).dump() + "}"), "null");
  EXPECT_EQ(invoke(bar, "tabs_close", "{id: 'doc-99999'}"), "null");
  EXPECT_EQ(invoke(bar, "tabs_activate", "{id: " + json(other).dump() + "}"), "null");
  settle();
  EXPECT_TRUE(record_of(other));
  EXPECT_NE(active(), other);
  // A tab with unsaved work asks first.
  EXPECT_EQ(invoke(bar, "tabs_close", "{id: " + json(tabs[1]).dump() + "}"), "null");
  EXPECT_EQ(answer_the_question(2), "Do you want to save the changes you made to \u201cMine.docx\u201d?");
  settle();
  EXPECT_TRUE(record_of(tabs[1]));
  EXPECT_EQ(invoke(bar, "tabs_activate", "{id: " + json(tabs[1]).dump() + "}"), "null");
  EXPECT_EQ(active(), tabs[1]);

  // "+" asks for a new document, through the session check as every new
  // document does.
  int gated = 0;
  docs_services().run_after_session_check = [&](App&, std::function<void(App&)>) { ++gated; };
  EXPECT_EQ(invoke(bar, "tabs_new", "{}"), "null");
  EXPECT_TRUE(test::wait_until([&] { return gated == 1; }, 30s));
}

}  // namespace
}  // namespace vb::docs
