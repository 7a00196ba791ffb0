// Opening documents inside a real application on the test desktop: local
// files with their dialogs and the recent list, a file that is open already
// under another spelling, new documents, offline copies, edited copies of
// downloads, and the command `open_document` through the real permission
// table and dispatcher.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "documents/doc_menu_rules.h"
#include "documents/doc_open.h"
#include "documents/doc_registry.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/pack_offer.h"
#include "documents/recent_app.h"
#include "documents/recent_documents.h"
#include "documents/service_wait.h"
#include "main/app_commands.h"
#include "main/app_config.h"
#include "main/app_windows.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"
#include "main/shared.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/threads.h"
#include "support/main_loop_wait.h"
#include "support/page_script.h"
#include "support/stand_in.h"

namespace vb::docs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using platform::App;

// Pages opened under this origin are answered by the route that the last test sets, and from there
// the main window may call `open_document`.
const std::string kService = test::StandIn::origin();

// The initialiser of a function-local static runs once, so all tests in the process share one App.
// It is held by a plain pointer that is not deleted here, so its destructor does not run at exit.
App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.docstest"});
    a->attach();
    platform::mark_main_thread();
    a->set_asset_resolver(app_config::asset_resolver());
    // Managed objects are looked up by their type: docs() asks for Docs, so it has to be
    // registered before the first test uses it.
    a->manage(std::make_shared<Shared>());
    a->manage(std::make_shared<Docs>());
    a->manage(std::make_shared<platform::Autostart>("com.velbora.desktop.docstest", "Velbora", "/usr/bin/velbora",
                                                    std::vector<std::string>{"--autostart"}));
    // The decision takes the command, both labels and the page's address, which is how the same
    // command can be allowed for one window or site and refused for another.
    a->set_command_check([](const ipc::Invocation& inv) {
      return command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(invoke_handler);
    // Work given to the async runner goes on to platform::spawn_task, so its effects may come
    // after the call has returned. That is why many tests poll with wait_until.
    set_async_runner([](std::function<void()> f) { platform::spawn_task(std::move(f)); });
    install_app_commands(*a);
    return a;
  }();
  return *a;
}

Docs& docs() { return app().state<Docs>(); }

// A copy of one registry entry with its window label, so tests can look at it without holding the
// registry.
struct Record {
  std::string label;
  DocWindow doc;
};

// Returns a snapshot in the order the documents were opened. It does not follow later changes, so
// a test calls it again after each step.
std::vector<Record> records() {
  std::vector<Record> out;
  docs().windows.with([&](auto& w) {
    for (const auto& [label, doc] : w) out.push_back({label, doc});
  });
  std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
    // Labels are "doc-" and a number, and substr(4) drops the prefix. Comparing numbers puts doc-9
    // before doc-10, where comparing text would do the reverse. A label without a number would
    // make stoul throw.
    return std::stoul(a.label.substr(4)) < std::stoul(b.label.substr(4));
  });
  return out;
}

// Empties only the lists in memory. Windows on the screen stay, so TearDown destroys them before
// it calls this.
void reset() {
  docs().windows.with([](auto& w) { w.clear(); });
  docs().recent_documents.with([](RecentList& l) { l.clear(); });
}

RecentList recent() { return docs().recent_documents.with([](RecentList& l) { return l; }); }

struct Shown {
  std::string title, text;
};

// Every visible message dialog, answered and closed.
std::vector<Shown> take_dialogs() {
  std::vector<Shown> out;
  // The list belongs to the caller but the windows in it do not, so it is freed below without
  // releasing the widgets.
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gchar* text = nullptr;
    GtkMessageType type;
    g_object_get(w->data, "text", &text, "message-type", &type, nullptr);
    // Only error dialogs are expected here. The offline pack question is an information dialog, so
    // its test uses dialogs_titled instead.
    EXPECT_EQ(type, GTK_MESSAGE_ERROR);
    out.push_back({gtk_window_get_title(GTK_WINDOW(w->data)), text ? text : ""});
    g_free(text);
    // Answered only after title and text were copied, since the answer may destroy the dialog. A
    // dialog returned once is therefore not returned again, and callers have to collect the
    // results.
    gtk_dialog_response(GTK_DIALOG(w->data), 0);
  }
  g_list_free(all);
  return out;
}

struct TempDir {
  std::string path;
  TempDir() {
    char* d = g_dir_make_tmp("vbopen-XXXXXX", nullptr);
    // Documents are recorded by their canonical path.
    char* r = realpath(d, nullptr);
    path = r;
    // Each string goes back to the allocator it came from: realpath uses malloc, g_dir_make_tmp
    // uses GLib's.
    std::free(r);
    g_free(d);
  }
  // Writes the file and returns its full path, replacing a file of the same name. The length is
  // passed explicitly, so the content may hold NUL bytes.
  std::string file(const std::string& name, const std::string& bytes = "PK") const {
    const std::string p = path + "/" + name;
    EXPECT_TRUE(g_file_set_contents(p.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
    return p;
  }
};

// A file that cannot be read gives "(missing)" instead of failing the test, so it can be polled
// before the file has been written.
std::string read_file(const std::string& path) {
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &length, nullptr)) return "(missing)";
  std::string out(bytes, length);
  g_free(bytes);
  return out;
}

// The tests share one App, so each has to start and end clean. SetUp drops leftover records,
// dialogs and hooks, and TearDown closes windows and lets background waits run out.
class DocsOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    reset();
    take_dialogs();
    // Hooks installed by tests often capture their locals by reference. A default DocsServices
    // discards those of the previous test, and each test then sets only what it needs.
    docs_services() = DocsServices{};
  }
  // Opening builds document windows: none outlives its test, and none is
  // left for the end of the process.
  void TearDown() override {
    for (const auto& w : app().window_labels()) app().destroy(w);
    // The window labels may go away only once the main loop has run, so this waits before the
    // registry is cleared.
    test::wait_until([] { return app().window_labels().empty(); }, 30s);
    reset();
    // Running service waits could still touch the shared state, so a count that does not reach
    // zero within 30 seconds fails the test.
    EXPECT_TRUE(test::wait_until([] { return service_waits_running() == 0; }, 30s));
  }
};

TEST_F(DocsOpen, ThreeFilesWithTheMiddleOneUnsupported) {
  TempDir dir;
  const std::string a = dir.file("a.docx"), notes = dir.file("notes.txt"), c = dir.file("C.ODS");
  // The unsupported file stands between two good ones: its refusal must not keep the third from
  // opening.
  open_file(app(), {a, notes, c});
  const auto made = records();
  // An assertion, not an expectation, because the lines below index into the result.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(std::get<LocalTarget>(made[0].doc.target).path, a);
  EXPECT_EQ(made[0].doc.name, "a.docx");
  EXPECT_EQ(made[0].doc.ext, "docx");
  // The name keeps the spelling on disk, and only the extension is turned to lower case.
  EXPECT_EQ(made[1].doc.name, "C.ODS");
  EXPECT_EQ(made[1].doc.ext, "ods");
  // Every window gets its own handle of 32 characters, so two documents opened by one call must
  // differ.
  EXPECT_EQ(made[0].doc.handle.size(), 32u);
  EXPECT_NE(made[0].doc.handle, made[1].doc.handle);
  EXPECT_TRUE(made[0].doc.can_write && made[0].doc.online && !made[0].doc.local_route);
  // The newest comes first: c was opened last and leads. The refused file is not recorded.
  EXPECT_EQ(recent(), (RecentList{c, a}));

  std::vector<Shown> shown;
  // The dialog appears once the main loop has run. take_dialogs closes what it returns, so each
  // round's result is added to `shown` instead of replacing it.
  ASSERT_TRUE(test::wait_until([&] {
    for (auto& d : take_dialogs()) shown.push_back(d);
    return !shown.empty();
  }));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Can't open this file");
  EXPECT_EQ(shown[0].text,
            "Velbora Docs opens Word, Excel, PowerPoint and OpenDocument files. \u201cnotes.txt\u201d is not one of "
            "them.");

  // The recent file follows, written off the main thread.
  const std::string file = *recent_documents_path();
  // The file is a JSON array indented by two spaces, in the same newest-first order as the list.
  // Comparing the whole text in the wait also rides out the time before it is written.
  EXPECT_TRUE(test::wait_until([&] { return read_file(file) == "[\n  \"" + c + "\",\n  \"" + a + "\"\n]"; }))
      << read_file(file);
}

TEST_F(DocsOpen, MissingDirectoryAndTooLargeFilesEachGetTheirDialog) {
  TempDir dir;
  const std::string folder = dir.path + "/x.docx";
  ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
  const std::string big = dir.path + "/big.pptx";
  // The file is created empty and then extended to one byte more than the limit of 52'428'800.
  ASSERT_EQ(truncate(dir.file("big.pptx", "").c_str(), 52'428'801), 0);
  open_file(app(), {folder, dir.path + "/gone.xlsx", big});
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(recent().empty());
  std::vector<Shown> shown;
  ASSERT_TRUE(test::wait_until([&] {
    for (auto& d : take_dialogs()) shown.push_back(d);
    return shown.size() >= 3;
  }));
  std::vector<std::string> texts;
  for (auto& s : shown) texts.push_back(s.title + ": " + s.text);
  // Sorted because the order in which GTK lists the windows is not part of what is tested.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "File not found: \u201cgone.xlsx\u201d could not be opened. It may have been moved or deleted.",
                       "File not found: \u201cx.docx\u201d could not be opened. It may have been moved or deleted.",
                       "File too large: \u201cbig.pptx\u201d is larger than 50 MB, the most Velbora Docs can open."}));
}

TEST_F(DocsOpen, AFileOpenAlreadyUnderAnotherSpellingIsOnlyFocused) {
  TempDir dir;
  const std::string a = dir.file("a.docx");
  const std::string b = dir.file("b.xlsx");
  const std::string link = dir.path + "/link.docx";
  ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
  open_file(app(), {a, b});
  // Taken before the second round, so the later comparison shows that focusing an open document
  // does not reorder the list.
  const RecentList before = recent();
  ASSERT_EQ(before, (RecentList{b, a}));

  // A link, a relative path from the working directory, and a doubled "/".
  char* cwd = g_get_current_dir();
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  // All three spellings lead to a.docx. The working directory belongs to the whole process, so it
  // is changed only around this call and put back straight after.
  open_file(app(), {link, "a.docx", dir.path + "//./a.docx"});
  ASSERT_EQ(chdir(cwd), 0);
  g_free(cwd);
  EXPECT_EQ(records().size(), 2u);
  // Moving the file to the front would give {a, b}. The list has to stay {b, a}.
  EXPECT_EQ(recent(), before);
  EXPECT_TRUE(take_dialogs().empty());
}

TEST_F(DocsOpen, NewDocumentsAreNumberedByTheUntitledOnesOpen) {
  // The number counts open untitled documents of all kinds together: the spreadsheet is 2 because
  // a text document is open, and the third is 3. "odt" falls back to docx.
  new_document(app(), "docx");
  new_document(app(), "xlsx");
  new_document(app(), "odt");
  const auto made = records();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].doc.name, "Untitled document.docx");
  EXPECT_EQ(made[1].doc.name, "Untitled spreadsheet 2.xlsx");
  EXPECT_EQ(made[1].doc.ext, "xlsx");
  EXPECT_EQ(made[2].doc.name, "Untitled document 3.docx");
  EXPECT_TRUE(std::holds_alternative<NewTarget>(made[2].doc.target));
  // A new document has no path yet, so there is nothing to put in the recent list.
  EXPECT_TRUE(recent().empty());
  // Labels count up and are never reused.
  const unsigned first = std::stoul(made[0].label.substr(4));
  // Three documents take consecutive numbers, so the third is first + 2. The first number itself
  // depends on which tests ran earlier in this process, so it is read and not assumed.
  EXPECT_EQ(made[2].label, "doc-" + std::to_string(first + 2));
}

TEST_F(DocsOpen, TheSessionCheckDecidesBeforeFilesAndNewDocuments) {
  std::vector<std::function<void(App&)>> held;
  // The hook keeps each action instead of running it, which leaves the test to decide when the
  // session check is over.
  docs_services().run_after_session_check = [&](App&, std::function<void(App&)> action) {
    held.push_back(std::move(action));
  };
  TempDir dir;
  open_file_when_ready(app(), {dir.file("a.docx"), dir.file("b.docx")});
  new_document_of_kind(app(), "pptx");
  EXPECT_TRUE(records().empty());
  ASSERT_EQ(held.size(), 2u);  // one check for both files
  // The first action opens both files and the second the new presentation, which makes three
  // records.
  for (auto& action : held) action(app());
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(DocsOpen, CloudDocuments) {
  const std::string office = "0123456789abcdef0123456789abcdef";
  // The tab is dropped when the name is cleaned, so the record below reads "Budget2026.XLSX".
  EXPECT_TRUE(open_cloud_document(app(), "office", office, "Budget\t2026.XLSX").ok());
  EXPECT_TRUE(open_cloud_document(app(), "vault", "V-1", "   ").ok());
  // The same document again: focused, no second record.
  EXPECT_TRUE(open_cloud_document(app(), "office", office, "Other name").ok());
  auto bad = open_cloud_document(app(), "drive", office, "x.docx");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid id");
  EXPECT_FALSE(open_cloud_document(app(), "office", "0123456789ABCDEF0123456789abcdef", "x").ok());
  const auto made = records();
  // Five calls leave two records: the repeat only focuses its window, and the unknown kind and the
  // upper-case id are refused.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].doc.target, DocTarget(OfficeTarget{office}));
  EXPECT_EQ(made[0].doc.name, "Budget2026.XLSX");
  EXPECT_EQ(made[0].doc.ext, "xlsx");
  EXPECT_EQ(made[1].doc.target, DocTarget(VaultTarget{"V-1"}));
  EXPECT_EQ(made[1].doc.name, "Document");
  EXPECT_EQ(made[1].doc.ext, "");
  // The recent list holds paths of local files, so cloud documents stay out of it.
  EXPECT_TRUE(recent().empty());
}

TEST_F(DocsOpen, OfflineCopies) {
  TempDir dir;
  const std::string id = "fedcba9876543210fedcba9876543210";
  const std::string copy = dir.file(id + ".vbcache", "sealed");
  // The hook names a path for an unknown id too. Opening "missing" therefore has to fail because
  // no file is there, not because the path is absent.
  docs_services().cache_path = [&](App&, const std::string& want) -> std::optional<std::string> {
    if (want == id) return copy;
    return dir.path + "/" + want + ".vbcache";  // no such file
  };
  // The wanted id is second in the list, so its name has to be found by id and not by position.
  docs_services().list_offline_copies = [&](App&) {
    return std::vector<std::pair<std::string, std::string>>{{"other", "x.docx"}, {id, "Q3/Plan.PPTX"}};
  };
  EXPECT_FALSE(open_offline_copy(app(), "missing"));
  EXPECT_TRUE(open_offline_copy(app(), id));
  EXPECT_TRUE(open_offline_copy(app(), id));  // focused
  auto made = records();
  ASSERT_EQ(made.size(), 1u);
  // The target is the sealed file on disk, but name and extension come from the list, not from the
  // file's own name. `offline_id` keeps the link to the cloud document.
  EXPECT_EQ(made[0].doc.target, DocTarget(LocalTarget{copy}));
  EXPECT_EQ(made[0].doc.name, "Q3/Plan.PPTX");
  EXPECT_EQ(made[0].doc.ext, "pptx");
  EXPECT_EQ(made[0].doc.offline_id, id);

  // Without a connection and with the pack installed, the office document
  // opens from its copy, which is open already.
  docs_services().service_unreachable = [](App&) { return true; };
  docs_services().pack_installed = [](App&) { return true; };
  EXPECT_TRUE(open_cloud_document(app(), "office", id, "Plan.pptx").ok());
  EXPECT_EQ(records().size(), 1u);
  // The pack is not installed on this platform: the service opens it.
  docs_services().pack_installed = [](App&) { return false; };
  EXPECT_TRUE(open_cloud_document(app(), "office", id, "Plan.pptx").ok());
  made = records();
  ASSERT_EQ(made.size(), 2u);
  // The same id now has two records, because the copy is a local target and this one an office
  // target, and the two do not count as the same document.
  EXPECT_EQ(made[1].doc.target, DocTarget(OfficeTarget{id}));
}

TEST_F(DocsOpen, EditedCopiesOfDownloadedPdfs) {
  TempDir dir;
  const std::string pdf = dir.file("Invoice.pdf", "%PDF-1.4 body");
  // Takes the name that the edited copy would get first, so the copy has to move to another one.
  dir.file("Invoice (edited).pdf", "older copy");
  // Returns a free path unchanged. For a taken one it cuts the four characters ".pdf" and appends
  // " (1).pdf", so "Invoice (edited).pdf" becomes "Invoice (edited) (1).pdf".
  docs_services().unique_download_path = [](const std::string& p) -> std::optional<std::string> {
    if (!g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) return p;
    const std::string stem = p.substr(0, p.size() - 4);
    return stem + " (1).pdf";
  };
  open_download_for_editing(app(), pdf);
  // The copy may be finished after the call returns, so the record is waited for.
  ASSERT_TRUE(test::wait_until([] { return !records().empty(); }));
  const auto made = records();
  const std::string copy = dir.path + "/Invoice (edited) (1).pdf";
  EXPECT_EQ(made[0].doc.target, DocTarget(LocalTarget{copy}));
  EXPECT_EQ(made[0].doc.name, "Invoice (edited) (1).pdf");
  EXPECT_EQ(made[0].doc.ext, "pdf");
  // The new copy has the download's bytes, while the download and the older copy are both left as
  // they were.
  EXPECT_EQ(read_file(copy), "%PDF-1.4 body");
  EXPECT_EQ(read_file(pdf), "%PDF-1.4 body");
  EXPECT_EQ(read_file(dir.path + "/Invoice (edited).pdf"), "older copy");
  // The copy enters the recent list, not the download it was made from.
  EXPECT_EQ(recent(), (RecentList{copy}));

  open_download_for_editing(app(), dir.path + "/missing.pdf");
  std::vector<Shown> shown;
  ASSERT_TRUE(test::wait_until([&] {
    for (auto& d : take_dialogs()) shown.push_back(d);
    return !shown.empty();
  }));
  EXPECT_EQ(shown[0].title, "Can't open this file");
  EXPECT_EQ(shown[0].text, "\u201cmissing.pdf\u201d could not be opened for editing (missing, or larger than 50 MB).");
}

TEST_F(DocsOpen, RecentSubmenuFollowsTheList) {
  TempDir dir;
  platform::WindowOptions w;
  w.label = "recent-host";
  w.visible = false;
  ASSERT_TRUE(app().create_plain_window(w));
  // The menu bar has to be in place before the window is registered for refills, since a refill
  // changes the submenu inside it.
  ASSERT_TRUE(app().set_menu_bar("recent-host", doc_menu_model(false)));
  register_recent_menu(app(), "recent-host");
  docs_services().list_offline_copies = [](App&) {
    return std::vector<std::pair<std::string, std::string>>{{"c1", "Cloud.docx"}};
  };
  // Flattens the recent submenu into text for comparison: "---" for a separator and "(off) "
  // before a disabled item. Without a menu bar the result is empty, so the waits below simply go
  // on.
  auto labels = [&] {
    std::vector<std::string> out;
    auto bar = app().menu_bar("recent-host");
    if (!bar) return out;
    for (const auto& item : (*bar)[0].children) {
      if (item.id != kRecentSubmenuId) continue;
      for (const auto& c : item.children) {
        if (c.kind == platform::MenuItemKind::Separator) out.push_back("---");
        else out.push_back(std::string(c.enabled ? "" : "(off) ") + c.label);
      }
    }
    return out;
  };
  open_file(app(), {dir.file("a.docx")});
  // The last component of the directory, which the menu shows after the dash to tell files of the
  // same name apart.
  const std::string folder = dir.path.substr(dir.path.rfind('/') + 1);
  const std::vector<std::string> with_file = {"Cloud.docx \u2014 Velbora (offline copy)", "---",
                                              "a.docx \u2014 " + folder, "---", "Clear Menu"};
  EXPECT_TRUE(test::wait_until([&] { return labels() == with_file; }));
  // Only the local files are cleared. The offline copy stays, and a disabled line takes the place
  // of the files and of "Clear Menu".
  clear_recent_documents(app());
  const std::vector<std::string> cleared = {"Cloud.docx \u2014 Velbora (offline copy)", "---",
                                            "(off) No Recent Documents"};
  EXPECT_TRUE(test::wait_until([&] { return labels() == cleared; }));
  EXPECT_TRUE(test::wait_until([] { return !g_file_test(recent_documents_path()->c_str(), G_FILE_TEST_EXISTS); }));
  // A closed window's entry stays; refilling it does nothing.
  app().destroy("recent-host");
  rebuild_doc_menu(app());
  bool after = false;  // queued behind the refill
  platform::post_to_main([&] { after = true; });
  EXPECT_TRUE(test::wait_until([&] { return after; }));
  // A count of exactly 1 shows that the entry was neither removed with the window nor added a
  // second time.
  EXPECT_TRUE(docs().recent_menus.with([](auto& m) { return std::count(m.begin(), m.end(), "recent-host") == 1; }));
}

// The visible message dialogs titled `title`.
std::vector<GtkWidget*> dialogs_titled(const std::string& title) {
  // Unlike take_dialogs this leaves the dialogs open and accepts every message type, so a test can
  // inspect one before answering it.
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
        title == gtk_window_get_title(GTK_WINDOW(w->data)))
      out.push_back(GTK_WIDGET(w->data));
  g_list_free(all);
  return out;
}

TEST_F(DocsOpen, OnePackOfferAtATime) {
  // Atomics let the hook write from whichever thread runs it while the test polls here.
  std::atomic<int> answers{0};
  std::atomic<bool> downloaded{false};
  docs_services().pack_offer_answer = [&](App&, bool download) {
    // Stored before the counter goes up, so once the test sees the new count, `downloaded` belongs
    // to that answer.
    downloaded = download;
    ++answers;
  };
  // Asked twice before the main loop can show anything. The second call must not add a second
  // dialog.
  offer_offline_pack(app());
  offer_offline_pack(app());
  ASSERT_TRUE(test::wait_until([] { return !dialogs_titled("Edit documents offline?").empty(); }));
  auto open = dialogs_titled("Edit documents offline?");
  ASSERT_EQ(open.size(), 1u);
  gchar* text = nullptr;
  GtkMessageType type;
  g_object_get(open[0], "text", &text, "message-type", &type, nullptr);
  EXPECT_EQ(std::string(text), pack_offer_text());
  g_free(text);
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  // Response 0 is the download and 1 the server, so the 0 sent below must reach the hook as true.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(open[0]), 0))),
               "Download Pack");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(open[0]), 1))),
               "Use Velbora Server");
  gtk_dialog_response(GTK_DIALOG(open[0]), 0);
  ASSERT_TRUE(test::wait_until([&] { return answers == 1; }));
  EXPECT_TRUE(downloaded);
  // Answered: the question may come again.
  offer_offline_pack(app());
  ASSERT_TRUE(test::wait_until([] { return dialogs_titled("Edit documents offline?").size() == 1; }));
  // Closing the dialog is an answer as well: the hook runs, but with false, and nothing is
  // downloaded.
  gtk_dialog_response(GTK_DIALOG(dialogs_titled("Edit documents offline?")[0]), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(test::wait_until([&] { return answers == 2; }));
  EXPECT_FALSE(downloaded);
}

// --- `open_document` from pages -------------------------------------------

bool open_window(const std::string& label, const std::string& url) {
  // A window left under this label is destroyed first, so the new one is built with the given
  // address.
  if (app().has_window(label)) app().destroy(label);
  AppWindowBuilder b = build_app_window(app(), label, url);
  b.window.title = "Velbora";
  if (!b.build(app())) return false;
  // build() returns before the page is there, so this waits until the view reports exactly the
  // wanted address, and gives false after 30 seconds.
  return test::wait_until([&] { return app().view_url(label) == url; }, 30s);
}

// Runs `body` as a function in the page. A failure comes back as text instead of ending the test,
// so it shows up in the comparison that uses the result.
json js(const std::string& view, const std::string& body) {
  auto r = test::call_page_function(app().web_view(view), body, 30s);
  return r ? *r : json("script failed: " + r.error());
}

// Calls `open_document` from inside the page, as its own scripts would. It first waits for the
// page to finish loading and for the IPC object to exist. A "script failed" text is not equal to
// true, so the wait goes on.
json call(const std::string& view, const json& args) {
  if (!test::wait_until(
          [&] {
            return js(view,
                      "return document.readyState === 'complete' && typeof window.__VELBORA_IPC__ === "
                      "'object';") == true;
          },
          30s))
    return "page not ready";
  // JSON is valid JavaScript, so the arguments can stand in the script as they are. The catch
  // turns a rejected call into "error: ..." text, while a successful call without a result arrives
  // as null.
  return js(view, "try { return await window.__VELBORA_IPC__.invoke('open_document', " + args.dump() +
                      "); } catch (e) { return 'error: ' + String(e); }");
}

TEST_F(DocsOpen, OpenDocumentFromTheMainPageOnly) {
  test::StandIn stand_in;
  ASSERT_TRUE(stand_in.clear());
  // With the prefix flag the one route answers every path below "/", so the different pages opened
  // here need no routes of their own.
  ASSERT_TRUE(stand_in.set_route({{"path", "/"}, {"prefix", true}, {"status", 200},
                                  {"headers", {{"content-type", "text/html"}}}, {"body", "<p>service</p>"}}));
  const std::string office = "00112233445566778899aabbccddeeff";
  const json args = {{"kind", "office"}, {"id", office}, {"name", "Roadmap.docx"}};

  ASSERT_TRUE(open_window("main", kService + "/next/home"));
  EXPECT_EQ(call("main", args), nullptr);
  auto made = records();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].doc.target, DocTarget(OfficeTarget{office}));
  EXPECT_EQ(made[0].doc.name, "Roadmap.docx");

  // A bad id is answered like a good one; nothing opens.
  EXPECT_EQ(call("main", {{"kind", "office"}, {"id", "nope"}, {"name", "x"}}), nullptr);
  // Unlike the bad id, a name of 513 characters is reported back to the page as an error.
  EXPECT_EQ(call("main", {{"kind", "vault"}, {"id", "v"}, {"name", std::string(513, 'n')}}), "error: invalid name");
  EXPECT_EQ(records().size(), 1u);

  // Another window, and the main window on another site, are refused.
  const json other = {{"kind", "vault"}, {"id", "V-2"}, {"name", "x.docx"}};
  ASSERT_TRUE(open_window("quick", kService + "/next/quick/expense"));
  EXPECT_EQ(call("quick", other), "error: Command open_document not allowed by ACL");
  ASSERT_TRUE(open_window("viewer-1", kService + "/pricing"));
  EXPECT_EQ(call("viewer-1", other), "error: Command open_document not allowed by ACL");
  // The label is "main" again and only the site differs, so the refusal shows that the address
  // counts as well as the window.
  ASSERT_TRUE(open_window("main", "https://mail.velbora.com/inbox"));
  EXPECT_EQ(call("main", other), "error: Command open_document not allowed by ACL");
  EXPECT_EQ(records().size(), 1u);
  // `stand_in` goes out of scope at the end of this body, before TearDown runs, so the windows
  // showing its pages are closed while it still exists.
  for (const char* label : {"main", "quick", "viewer-1"}) app().destroy(label);
}

}  // namespace
}  // namespace vb::docs
