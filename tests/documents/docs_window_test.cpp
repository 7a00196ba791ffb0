// Document windows inside a real application on the test desktop, against
// the stand-in service: the wait page and the move to the service's
// document page with the session cookie, the back-off while the service is
// down, closing mid-wait, the tabbed path, the wait page's pack messages,
// and the document commands through the real bridge, permission table and
// dispatcher from the stand-in's document page.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef Status
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/sealed_container.h"
#include "doc_view_support.h"
#include "docs_test_app.h"
#include "documents/doc_commands.h"
#include "documents/doc_open.h"
#include "documents/doc_registry.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/service_wait.h"
#include "main/app_commands.h"
#include "main/app_config.h"
#include "main/documents_wiring.h"
#include "main/shared.h"
#include "main/window_events.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"
#include "support/main_loop_wait.h"
#include "support/stand_in.h"

namespace vb::docs {
using platform::App;

// One application serves the whole test program: the static is built on the first call, and later
// calls hand back the same object. Tests therefore inherit each other's windows and records unless
// the fixture clears them in between.
App& app() {
  static App& a = make_docs_test_app("com.velbora.desktop.docwindowtest");
  return a;
}

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The waiting threads' pauses: each back-off is held until the test lets it
// go; the first short pause too once `hold_first` was called. One per test,
// never freed: a thread of an earlier test may still be on its way out.
class Pauses {
 public:
  // The hook runs on whichever thread waits, so its state is touched under the mutex. It tells the
  // two kinds of pause apart by length: a span under one second is the short first pause and is
  // not recorded, while a longer one is a back-off, recorded in whole seconds and then held.
  void install() {
    set_wait_sleep([this](std::chrono::milliseconds span) {
      std::unique_lock lock(mutex_);
      if (span < 1s) {
        // With no hold set the predicate is true at once, so the short pause takes no time at all.
        // With a hold the thread sits here until let_first_go or release_all.
        changed_.wait(lock, [&] { return !hold_first_; });
        return;
      }
      seen_.push_back(static_cast<unsigned>(span.count() / 1000));
      // A pause's place in the list is also the number of releases it needs. After one release_one
      // the first pause goes on, while the second has mine == 2 and keeps waiting. Because counts
      // are compared, a release given before its pause begins still counts.
      const std::size_t mine = seen_.size();
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ >= mine; });
    });
  }
  // Returns a copy taken under the lock, because a waiting thread may append while the test is
  // comparing.
  std::vector<unsigned> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    // The count is set far above the number of pauses a test could reach, so later back-offs of
    // this object also pass straight through. The short-pause hold has to go as well, or a thread
    // parked there would stay alive and the wait in TearDown would run out.
    released_ = 1u << 30;
    hold_first_ = false;
    changed_.notify_all();
  }
  // Has to be called before the document is opened, since a short pause that has already passed
  // cannot be held afterwards. No notify is needed: raising the flag cannot wake anyone whose
  // condition is that it be down.
  void hold_first() {
    std::lock_guard lock(mutex_);
    hold_first_ = true;
  }
  void let_first_go() {
    std::lock_guard lock(mutex_);
    hold_first_ = false;
    changed_.notify_all();
  }
  // Gives out one more release, which lets the earliest held back-off go. notify_all is needed
  // because the condition variable is shared by both kinds of pause, and a single wake-up could
  // reach a thread whose condition is still false.
  void release_one() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<unsigned> seen_;
  // Number of releases given so far, not the number of pauses that have ended. It only grows.
  std::size_t released_ = 0;
  bool hold_first_ = false;
};

// Exactly 32 lower-case hex digits: the command test below shows that ids of 31 or 33 characters,
// or in upper case, are refused.
const std::string kOfficeId = "0123456789abcdef0123456789abcdef";
const std::string kDocPage = test::StandIn::url("/desktop/doc");
const std::string kWaitPage = "vbapp://localhost/docwait.html";

// The assertion inside a helper ends the helper only, not the test that called it, so a test goes
// on to its next line even when opening failed.
void open_cloud(const std::string& name, const std::string& id = kOfficeId) {
  ASSERT_TRUE(open_cloud_document(app(), "office", id, name));
}

bool is_doc_page_request(const json& e) { return e.value("path", "") == "/desktop/doc"; }
bool is_health_request(const json& e) { return e.value("path", "") == "/v1/office/health"; }
// Both lookups have defaults, so a request without headers or without a cookie gives the empty
// string and the caller's search fails cleanly instead of throwing.
std::string cookie_of(const json& e) { return e.value("headers", json::object()).value("cookie", ""); }

// A file dragged in from another program, as the user would: a drag source
// in a window of its own, and the pointer moved and released through XTest.
class FileDrag {
 public:
  // Builds a small window in the corner of the desktop whose event box offers one target,
  // text/uri-list. The event box is there because a drag source needs a widget that receives
  // button events. The handlers are given this object, so it must stay where it is while the
  // window lives.
  explicit FileDrag(const std::string& uri) : uri_(uri) {
    source_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(source_, 60, 60);
    gtk_window_move(source_, 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source_), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(give_uri), this);
    // Keeps the drag context, which serves both as the sign that the drag has begun and as the
    // object asked later for the chosen action. The plus turns the lambda into the plain function
    // pointer G_CALLBACK expects.
    g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gpointer self) {
                       static_cast<FileDrag*>(self)->began_ = c;
                     }),
                     this);
    gtk_widget_show_all(GTK_WIDGET(source_));
  }
  ~FileDrag() {
    if (display_) XCloseDisplay(display_);
    gtk_widget_destroy(GTK_WIDGET(source_));
  }

  // Drags from the source onto the middle of `target`; false when a step
  // was not seen to happen.
  bool onto(GtkWidget* target) {
    // The X connection can be null when no display could be opened. The source must be mapped
    // before its origin is read, or there would be no window on screen to press in.
    if (!display_ || !test::wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(source_)); }))
      return false;
    int sx = 0, sy = 0;
    // Both origins are in root coordinates, which is what the fake pointer events need. Half the
    // allocation is added to the target's origin to aim at its middle.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(source_)), &sx, &sy);
    int tx = 0, ty = 0;
    GtkAllocation a;
    gtk_widget_get_allocation(target, &a);
    gdk_window_get_origin(gtk_widget_get_window(target), &tx, &ty);
    tx += a.width / 2;
    ty += a.height / 2;
    // The press lands at 30, 30 in a window of 60 by 60, its middle. The pointer is moved there
    // first because a fake button event carries no position and acts wherever the pointer is.
    move(sx + 30, sy + 30);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    // GTK starts a drag only after the pointer has moved past a threshold with the button down, so
    // the pointer goes on in steps of ten pixels: 40, 40 first and 70, 70 at the fourth. Each step
    // allows two seconds for drag-begin, and the loop stops as soon as it came.
    for (int step = 1; step <= 4 && !began_; ++step) {
      move(sx + 30 + 10 * step, sy + 30 + 10 * step);
      (void)test::wait_until([&] { return began_; }, 2s);
    }
    if (!began_) return false;
    // Over the target, in steps, each seen by the target before the next.
    gulong motion = g_signal_connect(
        target, "drag-motion", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer n) {
          ++*static_cast<int*>(n);
          // FALSE leaves the motion unhandled here, so the web view's own drag handling still runs
          // and can accept the drop. TRUE would make this counter the one that answers.
          return FALSE;
        }),
        &motions_);
    // Each step shifts by one pixel so that it is a real movement. The counter is read before the
    // move, so the wait is for a motion caused by this step and not one counted earlier.
    for (int step = 0; step < 3; ++step) {
      const int seen = motions_;
      move(tx + step, ty + step);
      (void)test::wait_until([&] { return motions_ > seen; }, 10s);
    }
    // The handler writes through a pointer to motions_, while the target view outlives this
    // object, so it must be gone before the drag object is.
    g_signal_handler_disconnect(target, motion);
    // The target has said it takes the drop before the button goes up.
    if (!test::wait_until([&] { return gdk_drag_context_get_selected_action(began_) != 0; }, 10s))
      return false;
    // The release is the drop. Sent while the selected action is still zero, it would end the drag
    // as a cancelled one and the page would get no drop event.
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    // Success means that the target saw the pointer and the button was released over it. Whether
    // the page received the drop is for the caller to check.
    return motions_ > 0;
  }

 private:
  // Screen -1 means the screen the pointer is on. XSync waits until the server has processed the
  // event, which keeps moves and button changes in the order they were made.
  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

  // Called when the receiving side asks for the data, so the source has to outlive the drop
  // itself. The array needs its closing null because GTK reads it up to there.
  static void give_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    const std::string& uri = static_cast<FileDrag*>(self)->uri_;
    gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }

  std::string uri_;
  GtkWindow* source_ = nullptr;
  // A connection of its own, apart from the one GTK uses, so that the fake events arrive as input
  // from outside. The destructor closes it.
  Display* display_ = XOpenDisplay(nullptr);
  GdkDragContext* began_ = nullptr;
  int motions_ = 0;
};

class DocsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    // Replaces the hooks as a whole, so one set by an earlier test, such as a document_route
    // answering "local", does not decide the route in this one. It comes before install_documents,
    // so that nothing installed there is wiped.
    docs_services() = DocsServices{};
    install_documents(app());
    docs().prefer_tabs = false;
    // An earlier test may have left the service down or given it routes of its own, such as the
    // 503 health answer, so it is brought up and cleared before each test.
    ASSERT_TRUE(stand_in.up());
    ASSERT_TRUE(stand_in.clear());
    pauses.install();
  }
  void TearDown() override {
    // The order matters: threads held in a pause are let go first, then the windows are destroyed
    // and the records cleared, so that a wait finds its document gone at its next look and ends.
    // Left-over dialogs are taken so the next test does not count them as its own.
    pauses.release_all();
    for (const auto& w : app().window_labels()) app().destroy(w);
    docs().windows.with([](auto& w) { w.clear(); });
    docs().tab_windows.with([](auto& t) { t.clear(); });
    take_dialogs();
    // No wait of this test goes on into the next, or into the end of the process.
    EXPECT_TRUE(test::wait_until([] { return service_waits_running() == 0; }, 30s));
  }

  // The main window signed in to the stand-in.
  void sign_in_main() {
    ASSERT_TRUE(stand_in.call("POST", "/session", {{"value", "abc"}}));
    platform::WindowOptions w;
    w.label = "main";
    platform::ViewOptions v;
    v.label = "main";
    v.url = test::StandIn::url("/next/home");
    ASSERT_TRUE(app().create_window(w, v));
    ASSERT_TRUE(wait_for_page("main", v.url));
    ASSERT_TRUE(stand_in.call("DELETE", "/session"));
  }

  // A cloud document whose view reached the stand-in's document page.
  std::string open_on_doc_page(const std::string& name = "Plan.docx", const std::string& id = kOfficeId) {
    open_cloud(name, id);
    const std::string label = last_label();
    EXPECT_TRUE(wait_for_page(label, kDocPage)) << view_url(label);
    // The load must be finished for scripts to reach the page.
    EXPECT_TRUE(test::wait_until(
        [&] {
          // The ready state alone is not enough, because commands go through the injected bridge
          // object and it must exist too. Results of run_js are JSON text, so a boolean arrives as
          // the word true.
          auto r = run_js(label, "return document.readyState === 'complete' && !!window.__VELBORA_IPC__;");
          return r && *r == "true";
        },
        30s));
    return label;
  }

  // Finds the document opened last by its number, because text order would mislead: "doc-10" sorts
  // before "doc-9", while 10 is the greater number. The first four characters, "doc-", are skipped
  // before the conversion. Without any records the result is empty.
  std::string last_label() {
    std::string best;
    unsigned n = 0;
    docs().windows.with([&](auto& w) {
      for (const auto& [label, doc] : w)
        if (best.empty() || std::stoul(label.substr(4)) >= n) {
          best = label;
          n = std::stoul(label.substr(4));
        }
    });
    return best;
  }

  test::StandIn stand_in;
  Pauses& pauses = *new Pauses;
};

TEST_F(DocsWindow, WaitPageThenTheDocumentPageWithTheSessionCookie) {
  sign_in_main();
  // The first probe waits until the wait page has shown itself.
  pauses.hold_first();
  // Taken before the document is opened, so the searches below consider only requests made from
  // here on and not those of the sign-in.
  const long since = stand_in.last_seq();
  open_cloud("Plan.docx");
  const std::string label = last_label();
  ASSERT_FALSE(label.empty());
  ASSERT_TRUE(app().has_window(label)) << "a separate window carries the document's label";
  EXPECT_EQ(std::string(gtk_window_get_title(app().gtk_window(label))), "Plan.docx \u2014 Velbora Docs");
  ASSERT_TRUE(wait_for_page(label, kWaitPage));
  ASSERT_TRUE(wait_page_ready(label));
  EXPECT_EQ(page_text(label, "#message"), "Connecting to Velbora\u2026");
  EXPECT_EQ(page_text(label, "#heading"), "Opening Plan.docx");
  auto title = run_js(label, "return document.title;");
  // The expected text has quotes inside it because run_js answers in JSON, unlike page_text, which
  // is compared with the bare text.
  EXPECT_EQ(title ? *title : "", "\"Plan.docx \u2014 Velbora Docs\"");
  // A wait of zero only looks at what has been logged so far. The result is certain because the
  // first probe is still held in its short pause.
  EXPECT_FALSE(stand_in.wait_for_request(is_health_request, 0ms, since)) << "nothing probed yet";
  pauses.let_first_go();

  auto page = stand_in.wait_for_request(is_doc_page_request, 40s, since);
  ASSERT_TRUE(page);
  EXPECT_NE(cookie_of(*page).find("qor_session=abc"), std::string::npos) << page->dump();
  EXPECT_TRUE(wait_for_page(label, kDocPage));
}

TEST_F(DocsWindow, HealthErrorStatusCountsAsReachable) {
  // An error status is still an answer. The wait asks whether the service can be reached, not
  // whether it is healthy, so a 503 moves the window on just as a success would, and no back-off
  // is recorded.
  ASSERT_TRUE(stand_in.set_route({{"path", "/v1/office/health"}, {"status", 503}, {"body", "busy"}}));
  const long since = stand_in.last_seq();
  open_cloud("Plan.docx");
  EXPECT_TRUE(stand_in.wait_for_request(is_doc_page_request, 40s, since));
  EXPECT_TRUE(pauses.seen().empty()) << "no back-off was taken";
}

TEST_F(DocsWindow, ServiceDownRetriesTwoFourEightThenMovesOn) {
  char* d = g_dir_make_tmp("vbwait-XXXXXX", nullptr);
  const std::string path = std::string(d) + "/Budget.xlsx";
  g_free(d);
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "PK", 2, nullptr));
  // The service is down before the window opens, so the very first probe fails and the back-off
  // starts at two seconds.
  ASSERT_TRUE(stand_in.down());
  // The first try waits for the page, so the page hears of every try.
  pauses.hold_first();
  open_document_window(app(), LocalTarget{path}, "Budget.xlsx", "xlsx", std::nullopt);
  const std::string label = last_label();
  ASSERT_TRUE(wait_page_ready(label));
  pauses.let_first_go();
  // Each round waits for the thread to enter the expected pause, checks what the page was told,
  // and then lets that one pause go. The pause is held meanwhile, so the page cannot move on to
  // the next try during the checks.
  for (unsigned expected : {2u, 4u, 8u}) {
    ASSERT_TRUE(
        test::wait_until([&] { return !pauses.seen().empty() && pauses.seen().back() == expected; }, 40s))
        << expected;
    // The page heard of this try before the pause began.
    EXPECT_TRUE(test::wait_until([&] {
      // Data attributes are strings in the DOM, so the seconds come back in JSON quotes and the
      // comparison adds them.
      auto r = run_js(label, "return document.getElementById('status').dataset.retry;");
      return r && *r == "\"" + std::to_string(expected) + "\"";
    })) << expected;
    // A file on this computer gets its own wording, safe on disk. Documents without a local path
    // are told that they are safe in Velbora, as the pack messages test expects.
    EXPECT_EQ(page_text(label, "#status"),
              "Editing needs an internet connection; your file is safe on disk.");
    EXPECT_EQ(page_text(label, "#message"),
              "To edit files on this computer without a connection, install the Offline Editing Pack (File > "
              "Offline Editing Pack) next time you are online. Retrying automatically\u2026");
    // The service returns while the third pause is still held, so the try after it succeeds.
    // Brought up any later, that try might fail and add a fourth pause to the list checked below.
    if (expected == 8) ASSERT_TRUE(stand_in.up());
    pauses.release_one();
  }
  EXPECT_TRUE(wait_for_page(label, kDocPage));
  EXPECT_EQ(pauses.seen(), (std::vector<unsigned>{2, 4, 8}));
  g_unlink(path.c_str());
}

TEST_F(DocsWindow, ClosingMidWaitEndsTheWait) {
  ASSERT_TRUE(stand_in.down());
  open_cloud("Plan.docx");
  const std::string label = last_label();
  // One recorded pause means that the first probe has failed and the thread is now asleep in the
  // hook, which is the state in which the window has to be closed.
  ASSERT_TRUE(test::wait_until([&] { return pauses.seen().size() == 1; }, 40s));
  app().close(label);
  ASSERT_TRUE(test::wait_until([&] { return !app().has_window(label); }));
  EXPECT_FALSE(record_of(label)) << "the destroyed window's record is dropped";
  ASSERT_TRUE(stand_in.up());
  const long since = stand_in.last_seq();
  pauses.release_all();
  // The wait ends at its next look at the record, without probing again.
  EXPECT_TRUE(test::wait_until([] { return service_waits_running() == 0; }, 30s));
  EXPECT_FALSE(stand_in.wait_for_request(is_health_request, 0ms, since));
  EXPECT_EQ(pauses.seen().size(), 1u);
}

TEST_F(DocsWindow, TabbedPathBuildsTheTabWindowAndItsBar) {
  docs().prefer_tabs = true;
  // Documents and tab windows draw on one counter. With n at 5 the document is doc-5, the tab
  // window doctabs-6 and its bar doctabbar-6, so the second document, which needs no new tab
  // window, becomes doc-7.
  const std::uint32_t n = docs().next_window.load();
  open_cloud("Plan.docx");
  const std::string doc = "doc-" + std::to_string(n), tabs = "doctabs-" + std::to_string(n + 1),
                    bar = "doctabbar-" + std::to_string(n + 1);
  ASSERT_TRUE(record_of(doc));
  EXPECT_EQ(record_of(doc)->tab_window, tabs);
  ASSERT_TRUE(app().has_window(tabs));
  EXPECT_FALSE(app().has_window(doc)) << "the document is a view of the tab window";
  EXPECT_EQ(app().window_of(doc), tabs);
  EXPECT_EQ(app().window_of(bar), tabs);
  // The order counts here: the bar is the first view of the window and the documents follow it.
  EXPECT_EQ(app().view_labels(tabs), (std::vector<std::string>{bar, doc}));
  EXPECT_TRUE(wait_for_page(bar, "vbapp://localhost/tabs.html"));
  EXPECT_TRUE(wait_for_page(doc, kDocPage)) << "the tab's wait moves on like a window's";

  // A second document joins the same tab window.
  ASSERT_TRUE(open_cloud_document(app(), "vault", "V-7", "Deck.pptx"));
  const std::string second = "doc-" + std::to_string(n + 2);
  ASSERT_TRUE(record_of(second));
  EXPECT_EQ(record_of(second)->tab_window, tabs);
  EXPECT_EQ(docs().tab_windows.with([&](auto& t) { return t.at(tabs).tabs; }),
            (std::vector<std::string>{doc, second}));

  // Destroying the tab window drops every tab's record.
  app().destroy(tabs);
  EXPECT_FALSE(record_of(doc));
  EXPECT_FALSE(record_of(second));
}

TEST_F(DocsWindow, WaitPageMessagesOfThePack) {
  // With the service down the view stays on the wait page, the one that has the message function
  // used below.
  ASSERT_TRUE(stand_in.down());
  open_document_window(app(), NewTarget{}, "Untitled.docx", "docx", std::nullopt);
  const std::string label = last_label();
  ASSERT_TRUE(wait_for_page(label, kWaitPage));
  ASSERT_TRUE(wait_page_ready(label));
  // Once the thread is held in its first back-off it sends the page no further news, so each
  // message read below comes from the case just run.
  ASSERT_TRUE(test::wait_until([&] { return pauses.seen().size() == 1; }, 40s));
  struct Case {
    const char* message;
    const char* status;  // "" for the message line only
    const char* text;
  };
  // Megabytes are units of 1048576 bytes and are rounded: 1572864 is 1.5 and shows as 2, and
  // 3145727 is one byte short of 3 and shows as 3. The percentage comes from the bytes, not from
  // the rounded figures, hence 50% beside "2 of 3". A total of zero gives no figures.
  const Case cases[] = {
      {R"({"route":"wait","status":{"install":{"state":"downloading","done":52428800,"total":104857600}}})",
       "", "Downloading the Offline Editing Pack: 50 of 100 MB (50%)"},
      {R"({"route":"wait","status":{"install":{"state":"downloading","done":1572864,"total":3145727}}})", "",
       "Downloading the Offline Editing Pack: 2 of 3 MB (50%)"},
      {R"({"route":"wait","status":{"install":{"state":"downloading","done":5,"total":0}}})", "",
       "Downloading the Offline Editing Pack\u2026"},
      {R"({"route":"wait","status":{"install":{"state":"verifying"}}})", "",
       "Checking the Offline Editing Pack\u2026"},
      {R"({"route":"wait","status":{"install":{"state":"error"}}})", "",
       "The Offline Editing Pack could not be installed. Use File > Offline Editing Pack to try again."},
      {R"({"route":"wait","status":{"install":{"state":"error","message":"Not enough disk space."}}})", "",
       "Not enough disk space. Use File > Offline Editing Pack to try again."},
      {R"({"route":"wait","status":{"install":{"state":"missing"}}})", "",
       "Choose how to edit this file\u2026"},
      {R"({"route":"wait","status":{"install":{"state":"installed"}}})", "",
       "Choose how to edit this file\u2026"},
      {R"({"route":"offline","pack":true,"retry_s":4})",
       "Editing needs an internet connection; your document is safe in Velbora.",
       "Velbora is not reachable right now. Retrying automatically\u2026"},
      {R"({"route":"local","url":"https://example.com/desktop/doc"})",
       "Editing needs an internet connection; your document is safe in Velbora.",
       "Velbora is not reachable right now. Retrying automatically\u2026"},
      {R"({"route":"server"})",
       "(hidden) Editing needs an internet connection; your document is safe in Velbora.",
       "Connecting to Velbora\u2026"},
  };
  for (const auto& c : cases) {
    // The message is spliced in as a JavaScript object literal, which works because JSON is valid
    // there. The cases run on one page in order, so the status line may still hold text from an
    // earlier one.
    auto r = run_js(label, std::string("window.__vbEngine(") + c.message + "); return 0;");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(page_text(label, "#message"), c.text) << c.message;
    if (*c.status) EXPECT_EQ(page_text(label, "#status"), c.status) << c.message;
  }
  EXPECT_EQ(view_url(label), kWaitPage) << "a local URL that is not the local host's is not followed";
}

TEST_F(DocsWindow, AWindowThatCannotBeBuiltTakesItsRecordAlong) {
  // The label the next document would get is taken already.
  const std::string taken = "doc-" + std::to_string(docs().next_window.load());
  ASSERT_TRUE(app().create_plain_window({.label = taken, .visible = false}));
  int released = 0;
  // The local route makes the opening take a use of the engine before the window is built. When
  // building fails that use must be given back exactly once, or the engine would stay held for a
  // document that does not exist.
  docs_services().document_route = [](App&) { return std::string("local"); };
  docs_services().engine_release = [&](App&) { ++released; };
  open_document_window(app(), NewTarget{}, "Untitled.docx", "docx", std::nullopt);
  EXPECT_FALSE(record_of(taken));
  EXPECT_EQ(released, 1) << "the engine use taken for the local route is given back";
  std::vector<std::string> dialogs;
  EXPECT_TRUE(test::wait_until([&] {
    // take_dialogs hands over what has gathered and empties the list, so the results are collected
    // outside the loop. A dialog taken in one round would otherwise be lost to the comparison.
    for (auto& d : take_dialogs()) dialogs.push_back(d);
    return !dialogs.empty();
  }));
  // The framework's own reason is shown.
  EXPECT_EQ(dialogs, std::vector<std::string>{"Can't open the document | a window labelled " + taken +
                                              " already exists"});
  app().destroy(taken);
}

TEST_F(DocsWindow, TheLocalRouteHoldsTheEngineAndWaitsForNothing) {
  int acquired = 0;
  docs_services().document_route = [](App&) { return std::string("local"); };
  docs_services().engine_acquire = [&](App&) { ++acquired; };
  // The port given here has to match the one in the address checked below, because the wait page's
  // local address is built from it.
  docs_services().local_port = [](App&) -> std::uint16_t { return 4711; };
  std::atomic<bool> asked_local{false};
  // This hook is how the test observes the move: it is asked about an address before the view may
  // follow it. The flag is set only for the exact local document address, so no server needs to
  // answer at that port.
  docs_services().is_local_host_url = [&](App&, const std::string& url) {
    const bool local = url == "http://127.0.0.1:4711/desktop/doc";
    if (local) asked_local = true;
    return local;
  };
  const long since = stand_in.last_seq();
  open_document_window(app(), NewTarget{}, "Untitled.docx", "docx", std::nullopt);
  const std::string label = last_label();
  ASSERT_TRUE(record_of(label));
  // Three things are recorded together: the route is local, one use of the engine is held, and the
  // window is not waiting for an engine. A record marked as waiting would be one that
  // on_engine_status has to move on.
  EXPECT_TRUE(record_of(label)->local_route);
  EXPECT_TRUE(record_of(label)->holds_engine);
  EXPECT_FALSE(record_of(label)->waiting_engine);
  EXPECT_EQ(acquired, 1);
  // The wait page moves on to the local host by itself; nothing asks the service.
  EXPECT_TRUE(test::wait_until([&] { return asked_local.load(); }, 30s)) << view_url(label);
  // Here the search lasts a full second, not zero, since a wrongly started probe might arrive a
  // little later.
  EXPECT_FALSE(stand_in.wait_for_request(is_health_request, 1s, since));
}

// Both hooks add to the same counter, so zero proves that neither the route nor the status was
// asked for when no document window is open.
TEST_F(DocsWindow, EngineStatusWithoutWaitingWindowsAsksNothing) {
  int asked = 0;
  docs_services().document_route = [&](App&) {
    ++asked;
    return std::string("server");
  };
  docs_services().engine_status_json = [&](App&) {
    ++asked;
    return json::object();
  };
  on_engine_status(app());
  EXPECT_EQ(asked, 0);
}

TEST_F(DocsWindow, NewWindowsAreRefusedAndOnlyDocumentAddressesLoad) {
  const std::string label = open_on_doc_page();
  // A link to another site in a new window: nothing opens inside.
  const auto before = app().window_labels().size();
  auto r = run_js(label, "return window.open('https://velbora.com/next/home') === null;");
  EXPECT_EQ(r ? *r : r.error(), "true");
  auto blank = run_js(label,
                      "var f = document.createElement('iframe'); f.src = 'about:blank'; "
                      "document.body.appendChild(f); return 0;");
  EXPECT_TRUE(blank);
  EXPECT_EQ(app().window_labels().size(), before);
  // A top-level move to another site is refused; the page stays.
  (void)run_js(label, "location.href = 'https://example.com/'; return 0;");
  (void)run_js(label, "location.href = 'vbapp://localhost/index.html'; return 0;");
  auto still = run_js(label, "return location.href;");
  // The page's own address is compared as JSON text, and the view's address once more below, so
  // neither the script's side nor the native side may have moved.
  EXPECT_EQ(still ? *still : still.error(), json(kDocPage).dump());
  EXPECT_EQ(view_url(label), kDocPage);
}

TEST_F(DocsWindow, CommandsFromTheDocumentPage) {
  const std::string label = open_on_doc_page("Plan.docx");
  const std::string h = handle_of(label);
  // The handle as a quoted literal, ready to be spliced into the JavaScript argument and header
  // texts below.
  const std::string H = json(h).dump();

  EXPECT_EQ(invoke(label, "doc_info", "{handle: " + H + "}"),
            R"({"kind":"office","id":"0123456789abcdef0123456789abcdef","name":"Plan.docx","ext":"docx",)"
            R"("server_id":null,"can_write":true,"disk_version":0})");

  struct Case {
    const char* what;
    std::string command, args, headers;
    std::string answer;
  };
  const std::string wrong = json(std::string(32, 'e')).dump();
  // The cases run in order on one document and build on each other. The name rules case drops the
  // slash and the backslash, turning the name into Q3Planv2, and sets version 7. The lower version
  // case must then leave 7 alone, and the doc_cache cases store under the new name.
  const Case cases[] = {
      {"wrong handle", "doc_info", "{handle: " + wrong + "}", "{}", "error: forbidden"},
      {"missing handle", "doc_info", "{}", "{}", "error: command doc_info missing required key handle"},
      {"name rules", "doc_state", "{handle: " + H + ", name: 'Q3/Plan\\\\v2', version: 7, can_write: false}",
       "{}", "null"},
      {"lower version", "doc_state", "{handle: " + H + ", version: 3}", "{}", "null"},
      {"upper-case id", "doc_linked",
       "{handle: " + H + ", id: 'ABCDEF0123456789ABCDEF0123456789', version: 1}", "{}", "error: invalid id"},
      {"31 characters", "doc_linked", "{handle: " + H + ", id: '" + std::string(31, 'a') + "', version: 1}",
       "{}", "error: invalid id"},
      {"33 characters", "doc_linked", "{handle: " + H + ", id: '" + std::string(33, 'a') + "', version: 1}",
       "{}", "error: invalid id"},
      {"unknown action", "doc_command", "{handle: " + H + ", action: 'debug: hello'}", "{}",
       "error: unknown action"},
      {"released while not closing", "doc_command", "{handle: " + H + ", action: 'released'}", "{}", "null"},
      {"menu action", "doc_command", "{handle: " + H + ", action: 'fullscreen'}", "{}", "null"},
      {"array [0, 255]", "doc_cache", "[0, 255]", "{'x-doc-handle': " + H + ", 'x-doc-version': '4'}",
       "null"},
      {"array [256]", "doc_cache", "[256]", "{'x-doc-handle': " + H + "}", "error: expected bytes"},
      {"array [1.5]", "doc_cache", "[1.5]", "{'x-doc-handle': " + H + "}", "error: expected bytes"},
      {"missing padding", "doc_cache", "{data: 'UEsDBA'}", "{'x-doc-handle': " + H + "}",
       "error: bad base64"},
      {"base64 body", "doc_cache", "{data: 'UEsDBA=='}", "{'x-doc-handle': " + H + "}", "null"},
      {"raw body", "doc_cache", "new Uint8Array([80, 75])", "{'x-doc-handle': " + H + "}", "null"},
      {"handle with 0x7F", "doc_cache", "[1]", "{'x-doc-handle': " + json(h + "\x7f").dump() + "}",
       "error: forbidden"},
      {"no handle header", "doc_cache", "[1]", "{}", "error: forbidden"},
      {"read local of a cloud document", "doc_read_local", "{handle: " + H + "}", "{}",
       "error: not a local document"},
  };
  struct Stored {
    std::string id, name, version, bytes;
  };
  std::vector<Stored> stored;
  std::mutex stored_mutex;
  // Set before the cases run, since three of them end in this hook. The bytes are only lent as a
  // span, so they are copied into the record, under a mutex in case the call comes from another
  // thread.
  docs_services().store_offline_copy = [&](App&, const std::string& id, const std::string& name,
                                           const std::string& version, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(stored_mutex);
    stored.push_back({id, name, version, std::string(bytes.begin(), bytes.end())});
    return Status{};
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(label, c.command, c.args, c.headers), c.answer) << c.what;

  EXPECT_EQ(invoke(label, "doc_info", "{handle: " + H + "}"),
            R"({"kind":"office","id":"0123456789abcdef0123456789abcdef","name":"Q3Planv2","ext":"",)"
            R"("server_id":null,"can_write":false,"disk_version":0})");
  // Version 3 arrived after 7 and was answered without an error, yet it did not lower the number.
  EXPECT_EQ(record_of(label)->version, 7u);
  EXPECT_EQ(
      invoke(label, "doc_linked", "{handle: " + H + ", id: '" + std::string(32, 'c') + "', version: 2}"),
      "null");
  // Linking is different from doc_state: it sets the version outright, so 2 replaces the higher 7,
  // and it marks the same version as the one on disk.
  EXPECT_EQ(record_of(label)->version, 2u);
  EXPECT_EQ(record_of(label)->disk_version, 2u);
  {
    std::lock_guard lock(stored_mutex);
    // Of the doc_cache cases only the number array, the padded base64 and the raw body get this
    // far. The others are refused before anything is stored.
    ASSERT_EQ(stored.size(), 3u);
    // The length is given explicitly because the first byte is zero, which would otherwise end the
    // text and leave an empty string.
    EXPECT_EQ(stored[0].bytes, std::string("\x00\xff", 2));
    EXPECT_EQ(stored[0].version, "4");
    EXPECT_EQ(stored[0].id, kOfficeId);
    EXPECT_EQ(stored[0].name, "Q3Planv2");
    EXPECT_EQ(stored[1].bytes, std::string("PK\x03\x04", 4));
    EXPECT_EQ(stored[1].version, "") << "a missing version is the empty text";
    EXPECT_EQ(stored[2].bytes, "PK");
  }

  // Native calls reach the page's document script: notices show on the page.
  auto toast = [&] { return page_text(label, "#vb-toast"); };
  auto bar = [&] { return page_text(label, "#vb-bar"); };
  // "(none)" stands for an element that is not there yet, so this waits for the document script to
  // have made its notice element. Without it the first notice could be missed.
  ASSERT_TRUE(test::wait_until([&] { return toast() != "(none)"; }, 30s)) << "the script built its page";

  struct Saved {
    const char* what;
    std::string args;
    std::string notice;  // the notice shown, or "" for none
    std::string dialog;  // "" for none
  };
  // The four outcomes differ in what the user sees: success shows a notice, a failure shows a
  // dialog with either the given or the default text, and a conflict shows neither here. Both
  // failures and the conflict still stop a quit in progress.
  const Saved saves[] = {
      {"saved, not pending", "req: 41, ok: true", "Saved to Velbora", ""},
      {"failed without text", "req: 42, ok: false", "",
       "\u201cQ3Planv2\u201d was not saved | The document could not be saved."},
      {"failed with text", "req: 43, ok: false, error: 'Disk full'", "",
       "\u201cQ3Planv2\u201d was not saved | Disk full"},
      {"conflict", "req: 44, ok: false, error: 'conflict'", "", ""},
  };
  for (const auto& s : saves) {
    docs().quitting = true;
    // The previous notice is wiped so that its text cannot be mistaken for the answer to this
    // save.
    ASSERT_TRUE(run_js(label, "document.getElementById('vb-toast').textContent = ''; return 0;"));
    EXPECT_EQ(invoke(label, "doc_saved", "{handle: " + H + ", " + s.args + "}"), "null") << s.what;
    if (!s.notice.empty()) {
      EXPECT_TRUE(test::wait_until([&] { return toast() == s.notice; })) << s.what << toast();
      EXPECT_TRUE(docs().quitting.load()) << s.what;
    } else {
      EXPECT_FALSE(docs().quitting.load()) << s.what << ": a failed save stops a quit";
    }
    std::vector<std::string> dialogs;
    if (!s.dialog.empty()) {
      EXPECT_TRUE(test::wait_until([&] {
        for (auto& d : take_dialogs()) dialogs.push_back(d);
        return !dialogs.empty();
      })) << s.what;
      EXPECT_EQ(dialogs, std::vector<std::string>{s.dialog}) << s.what;
    } else {
      EXPECT_TRUE(take_dialogs().empty()) << s.what;
    }
  }

  // A failed export clears the error bar.
  send_notice(app(), label, "error", "Writing failed");
  ASSERT_TRUE(test::wait_until([&] { return bar() == "Writing failed"; })) << bar();
  docs().quitting = true;
  EXPECT_EQ(invoke(label, "doc_export_failed", "{handle: " + H + ", req: 9, error: 'No PDF today.'}"),
            "null");
  EXPECT_FALSE(docs().quitting.load());
  // The bar is hidden but keeps its text, which is why the old words still follow the "(hidden)"
  // mark.
  EXPECT_TRUE(test::wait_until([&] { return bar() == "(hidden) Writing failed"; })) << bar();
  std::vector<std::string> dialogs;
  EXPECT_TRUE(test::wait_until([&] {
    for (auto& d : take_dialogs()) dialogs.push_back(d);
    return !dialogs.empty();
  }));
  EXPECT_EQ(dialogs, std::vector<std::string>{"The document could not be exported | No PDF today."});

  // The session: no offline state here, no cookie in the main window.
  EXPECT_EQ(invoke(label, "doc_session", "{handle: " + H + "}"),
            R"({"cookie":false,"online":null,"signed_in":null})");
}

TEST_F(DocsWindow, CallersOffTheDocumentPageAreRefused) {
  // A document view still on its wait page (the service is down).
  ASSERT_TRUE(stand_in.down());
  open_cloud("Plan.docx");
  const std::string waiting = last_label();
  ASSERT_TRUE(wait_for_page(waiting, kWaitPage));
  // The handle is the right one for this view and is refused all the same: a correct handle does
  // not help while the view is not on the document page.
  EXPECT_EQ(invoke(waiting, "doc_info", "{handle: " + json(handle_of(waiting)).dump() + "}"),
            "error: forbidden");
  pauses.release_all();
  ASSERT_TRUE(stand_in.up());

  // Another document's handle from a document page.
  const std::string label = open_on_doc_page("Other.docx", std::string(32, 'b'));
  // The reverse case: the page is the right one and the handle is real, but it belongs to another
  // window. A handle is good only for the view it was given to.
  EXPECT_EQ(invoke(label, "doc_info", "{handle: " + json(handle_of(waiting)).dump() + "}"),
            "error: forbidden");
}

TEST_F(DocsWindow, AFrameInTheDocumentPageGetsNoAnswer) {
  // The frame comes from another origin of the service, as the editor does.
  ASSERT_TRUE(stand_in.set_route(
      {{"path", "/frame"},
       {"host", "www.velbora.com"},
       {"headers", {{"content-type", "text/html"}}},
       {"body",
        "<script>var r = {ipc: typeof window.__VELBORA_IPC__, handler: !!(window.webkit && "
        "window.webkit.messageHandlers "
        "&& window.webkit.messageHandlers.vbipc)};"
        "try { window.top.__VELBORA_IPC__.invoke('doc_linked', {}); r.top = 'reached'; } catch (e) { r.top = "
        "'refused'; }"
        "document.dispatchEvent(new CustomEvent('__vbipc_req', {detail: '{\"id\":1,\"cmd\":\"doc_info\"}'}));"
        "parent.postMessage(JSON.stringify(r), '*');</script>"}}));
  const std::string label = open_on_doc_page();
  const std::string H = json(handle_of(label)).dump();
  // The listener is in place before the frame is attached, so its message cannot come too early.
  // The promise keeps run_js waiting until the frame has reported.
  auto r = run_js(label,
                  "return await new Promise(function (resolve) {"
                  "  window.addEventListener('message', function (e) { resolve(e.data); });"
                  "  var f = document.createElement('iframe'); f.src = 'https://www.velbora.com/frame';"
                  "  document.body.appendChild(f); });");
  ASSERT_TRUE(r) << r.error();
  // The frame posts JSON as a string, and run_js encodes that string once more, so the expected
  // value is encoded a second time as well. Reaching for the top window throws because the frame
  // has another origin, hence "refused".
  EXPECT_EQ(*r, json(R"({"ipc":"undefined","handler":false,"top":"refused"})").dump());
  // The top page itself still gets its answers.
  EXPECT_NE(invoke(label, "doc_info", "{handle: " + H + "}").find("\"kind\":\"office\""), std::string::npos);
}

TEST_F(DocsWindow, LocalBytesThroughTheBridge) {
  char* d = g_dir_make_tmp("vbread-XXXXXX", nullptr);
  const std::string dir = d;
  g_free(d);
  const std::string small = dir + "/Small.docx", big = dir + "/Big.docx";
  ASSERT_TRUE(g_file_set_contents(small.c_str(), "PK\x03\x04", 4, nullptr));
  ASSERT_TRUE(g_file_set_contents(big.c_str(), "", 0, nullptr));
  // 50 MiB is 52428800 bytes, so this is one byte over the limit. Extending an empty file sets its
  // size without writing the content, which keeps the test quick.
  ASSERT_EQ(truncate(big.c_str(), 52'428'801), 0);
  struct Case {
    std::string path, answer;
  };
  const Case cases[] = {{small, "\"UEsDBA==\""}, {big, "error: too_large"}};
  for (const auto& c : cases) {
    open_document_window(app(), LocalTarget{c.path}, "x.docx", "docx", std::nullopt);
    const std::string label = last_label();
    ASSERT_TRUE(wait_for_page(label, kDocPage));
    ASSERT_TRUE(test::wait_until(
        [&] {
          auto r = run_js(label, "return document.readyState === 'complete' && !!window.__VELBORA_IPC__;");
          return r && *r == "true";
        },
        30s));
    EXPECT_EQ(invoke(label, "doc_read_local", "{handle: " + json(handle_of(label)).dump() + "}"), c.answer)
        << c.path;
    const auto stamp = record_of(label)->stamp;
    // The stamp is set by a successful read, so its presence tells the small file from the big
    // one, and its size must be the four bytes that were read.
    EXPECT_EQ(stamp.has_value(), c.path == small) << "a failed read leaves the stamp alone";
    if (stamp) EXPECT_EQ(stamp->size, 4u);
  }
  g_unlink(small.c_str());
  g_unlink(big.c_str());

  // An offline copy is held to the limit by the document inside it, not by
  // the sealed file: one 32 bytes over 50 MiB may hold exactly 50 MiB.
  static std::string plain;
  docs_services().is_offline_copy_path = [](std::string_view p) { return p.ends_with(".vbcache"); };
  docs_services().read_offline_copy = [](App&, const std::string&) -> Result<std::string> { return plain; };
  struct SealedCase {
    off_t sealed_size;
    std::size_t plain_size;
    std::string answer;
  };
  // The first sealed size is 52428800 plus 32 and passes, giving two zero bytes as "AAA=". One
  // byte more is refused for the size of the file. The last case is a small file whose content is
  // one byte over 50 MiB, so the limit must be checked again after reading.
  const SealedCase sealed_cases[] = {{52'428'832, 2, "\"AAA=\""},
                                     {52'428'833, 2, "error: too_large"},
                                     {1'000, 52'428'801, "error: too_large"}};
  for (const auto& c : sealed_cases) {
    plain.assign(c.plain_size, '\0');
    const std::string copy = dir + "/0123456789abcdef0123456789abcdef.vbcache";
    ASSERT_TRUE(g_file_set_contents(copy.c_str(), "", 0, nullptr));
    ASSERT_EQ(truncate(copy.c_str(), c.sealed_size), 0);
    open_document_window(app(), LocalTarget{copy}, "Big.docx", "docx",
                         std::string("0123456789abcdef0123456789abcdef"));
    const std::string label = last_label();
    ASSERT_TRUE(wait_for_page(label, kDocPage));
    EXPECT_EQ(invoke(label, "doc_read_local", "{handle: " + json(handle_of(label)).dump() + "}"), c.answer)
        << c.sealed_size << " " << c.plain_size;
    // Every round uses the same path, so the window and the file both go before the next one
    // writes a file of another size there.
    app().destroy(label);
    g_unlink(copy.c_str());
  }
  plain.clear();
  g_rmdir(dir.c_str());
}

// A file dropped on a document reaches its page, as it does in the editor;
// the window neither opens it itself nor leaves its page for the file.
TEST_F(DocsWindow, DropsReachThePage) {
  char* d = g_dir_make_tmp("vbdrop-XXXXXX", nullptr);
  const std::string dir = d;
  g_free(d);
  const std::string image = dir + "/Photo.png";
  // The eight bytes are just the start of a PNG file. The length is given explicitly, and the
  // content does not matter because the page checks only the types offered.
  ASSERT_TRUE(g_file_set_contents(image.c_str(), "\x89PNG\r\n\x1a\n", 8, nullptr));
  GStr uri(g_filename_to_uri(image.c_str(), nullptr, nullptr));
  ASSERT_TRUE(uri);

  const std::string label = open_on_doc_page();
  // A drop zone over the whole page, as an editor has one.
  ASSERT_TRUE(run_js(
      label,
      "var zone = document.createElement('div');"
      "zone.style.cssText = 'position:fixed;inset:0;z-index:2147483647';"
      "document.documentElement.appendChild(zone);"
      "window.__dropped = null;"
      "zone.addEventListener('dragover', function (e) { e.preventDefault(); });"
      "zone.addEventListener('drop', function (e) { window.__dropped = Array.from(e.dataTransfer.types); });"
      "return 0;"));
  // Taken before the drag object exists, because its source is a window too. The counts compared
  // at the end then show whether the drop opened anything.
  const auto windows = app().window_labels().size();
  const auto records = docs().windows.with([](auto& w) { return w.size(); });
  {
    // The object lives until the page has reported the drop, since the file's address may still be
    // asked of the source after the button is released. The block then removes the source window
    // before the later checks.
    FileDrag drag(uri.get());
    ASSERT_TRUE(drag.onto(GTK_WIDGET(app().web_view(label))));
    EXPECT_TRUE(test::wait_until([&] {
      auto r = run_js(label, "return !!window.__dropped && window.__dropped.indexOf('text/uri-list') >= 0;");
      return r && *r == "true";
    })) << run_js(label, "return window.__dropped;").value_or("?");
  }
  // The page did not take it (no preventDefault on the drop): the file's
  // address is refused and the page stays, with what it had.
  auto still = run_js(label, "return !!window.__dropped;");
  // The variable lives in the page's script, so finding it still set proves that the page was not
  // reloaded. An unchanged address alone would not show that.
  EXPECT_EQ(still ? *still : still.error(), "true");
  EXPECT_EQ(view_url(label), kDocPage);
  EXPECT_EQ(app().window_labels().size(), windows);
  EXPECT_EQ(docs().windows.with([](auto& w) { return w.size(); }), records);
  EXPECT_TRUE(take_dialogs().empty());
  g_unlink(image.c_str());
  g_rmdir(dir.c_str());
}

}  // namespace
}  // namespace vb::docs
