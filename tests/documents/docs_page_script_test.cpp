// The document page's script inside real document windows on the test
// desktop, against the stand-in service's document routes and its stand-in
// editor: opening cloud and local documents, the editor address check, the
// sign-in retry, saving through the editor, write-back syncs, export, the
// release of a linked file, and which messages and keys the page heeds.
// The native sides of write-back and export are built elsewhere; here small
// recording bodies stand in for them so the page's half can be watched.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "doc_view_support.h"
#include "documents/doc_command_rules.h"
#include "documents/doc_commands.h"
#include "documents/doc_open.h"
#include "documents/doc_window_build.h"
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
#include "support/stand_in.h"

namespace vb::docs {
using platform::App;

App& app() {
  static App* a = [] {
    auto* a = new App({.app_id = "com.velbora.desktop.docscripttest"});
    a->attach();
    platform::mark_main_thread();
    a->set_asset_resolver(app_config::asset_resolver());
    a->manage(std::make_shared<Shared>());
    a->manage(std::make_shared<Docs>());
    a->manage(std::make_shared<platform::Autostart>("com.velbora.desktop.docscripttest", "Velbora",
                                                    "/usr/bin/velbora",
                                                    std::vector<std::string>{"--autostart"}));
    a->set_command_check([](const ipc::Invocation& inv) {
      return command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
    });
    a->set_command_dispatcher(invoke_handler);
    a->on_window_event([a](const std::string& window, platform::WindowEvent& event) {
      handle_window_event(*a, window, event);
    });
    set_async_runner([](std::function<void()> f) { platform::spawn_task(std::move(f)); });
    install_app_commands(*a);
    return a;
  }();
  return *a;
}

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kOfficeId = "0123456789abcdef0123456789abcdef";

std::string b64(const std::string& s) {
  gchar* t = g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size());
  std::string out(t);
  g_free(t);
  return out;
}

std::string sha256_hex(const std::string& s) {
  gchar* t =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(s.data()), s.size());
  std::string out(t);
  g_free(t);
  return out;
}

// Guarded lists the command bodies (on task threads) and the test share.
template <class T>
class Recorded {
 public:
  void push(T v) {
    std::lock_guard lock(m_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  std::vector<T> all() {
    std::lock_guard lock(m_);
    return items_;
  }
  std::size_t size() { return all().size(); }
  void clear() {
    std::lock_guard lock(m_);
    items_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// A door a command body waits at until the test opens it.
class Gate {
 public:
  void close() {
    std::lock_guard lock(m_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
};

struct Written {
  std::string version, bytes;
  long seq;  // the stand-in's last request when the write-back was asked for
};
struct Exported {
  std::string req, version, bytes;
};

class DocsPageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    docs_services() = DocsServices{};
    install_documents(app());
    docs().prefer_tabs = false;
    ASSERT_TRUE(stand_in.up());
    ASSERT_TRUE(stand_in.clear());
    ASSERT_TRUE(stand_in.load_plugin(std::string(VB_SOURCE_DIR) + "/tests/offline/wopi_model.py", "wopi"));

    auto& s = docs_services();
    s.store_offline_copy = [this](App&, const std::string& id, const std::string&, const std::string& version,
                                  std::span<const std::uint8_t> bytes) {
      cached->push({id, version, std::string(bytes.begin(), bytes.end())});
      return Status{};
    };
    s.doc_menu_action = [this](App&, const std::string&, const std::string& action) {
      actions->push(action);
    };
    s.remove_doc_window = [this](App&, const std::string& label) { removed->push(label); };

    auto& b = command_bodies();
    b.doc_write_back = [this](const Caller&, const RawRequest& r) -> Result<json> {
      auto bytes = decode_data_arg(r.payload);
      if (!bytes) return err(bytes.error());
      const std::string version = header_text(r.headers, "x-doc-version").value_or("");
      written->push({version, std::string(bytes->begin(), bytes->end()), stand_in.last_seq()});
      write_gate->pass();
      std::lock_guard lock(*write_answer_mutex);
      json answer = *write_answer;
      if (answer.value("status", "") == "written") answer["disk_version"] = std::stoull(version);
      return answer;
    };
    b.doc_export_data = [this](const Caller&, const RawRequest& r) -> Result<json> {
      auto bytes = decode_data_arg(r.payload);
      if (!bytes) return err(bytes.error());
      exported->push({header_text(r.headers, "x-doc-req").value_or(""),
                      header_text(r.headers, "x-doc-version").value_or(""),
                      std::string(bytes->begin(), bytes->end())});
      return json(nullptr);
    };
    // What the page says in passing (its diagnostics) is heard too.
    auto doc_command = b.doc_command;
    b.doc_command = [this, doc_command](const Caller& c, const DocCommandArgs& a) {
      commands->push(a.action);
      return doc_command(c, a);
    };
    sign_in_main();
  }

  void TearDown() override {
    write_gate->open();
    for (const auto& w : app().window_labels()) app().destroy(w);
    docs().windows.with([](auto& w) { w.clear(); });
    take_dialogs();
    command_bodies().doc_write_back = nullptr;
    command_bodies().doc_export_data = nullptr;
  }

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

  void add_file(const std::string& id, const std::string& name, const std::string& content, int version) {
    ASSERT_TRUE(stand_in.plugin_control(
        "wopi", "POST", "/files",
        {{"id", id}, {"name", name}, {"content_b64", b64(content)}, {"version", std::to_string(version)}}));
  }
  void options(const json& o) { ASSERT_TRUE(stand_in.plugin_control("wopi", "POST", "/options", o)); }
  json stored(const std::string& id) {
    auto f = stand_in.plugin_control("wopi", "GET", "/files/" + id);
    return f ? *f : json();
  }

  std::string next_label() { return "doc-" + std::to_string(docs().next_window.load()); }

  std::string open_cloud(const std::string& name, const std::string& id = kOfficeId) {
    const std::string label = next_label();
    EXPECT_TRUE(open_cloud_document(app(), "office", id, name));
    return label;
  }
  std::string open_local(const std::string& path, const std::string& name) {
    const std::string label = next_label();
    open_document_window(app(), LocalTarget{path}, name, "docx", std::nullopt);
    return label;
  }
  std::string open_new() {
    const std::string label = next_label();
    open_document_window(app(), NewTarget{}, "Untitled.docx", "docx", std::nullopt);
    return label;
  }

  bool loaded(const std::string& label) {
    return test::wait_until(
        [&] {
          auto r = record_of(label);
          return r && r->loaded;
        },
        60s);
  }

  // Runs `body` in the page with `ed` bound to the stand-in editor.
  Result<std::string> editor_js(const std::string& label, const std::string& body) {
    return run_js(label,
                  "var f = document.querySelector('#vb-stage iframe');"
                  "var ed = f && f.contentWindow && f.contentWindow.standInEditor;"
                  "if (!ed) return 'no editor';" +
                      body);
  }
  // The Values of every message the editor heard with this id (none while
  // there is no editor).
  json heard(const std::string& label, const std::string& id) {
    auto r = editor_js(label,
                       "return ed.received(" + json(id).dump() + ").map(function (m) { return m.Values; });");
    if (!r) return json::array();
    auto v = parse_json_strict(*r);
    return v && v->is_array() ? *v : json::array();
  }

  void cmd(const std::string& label, const json& message) { send_doc_cmd(app(), label, message); }

  std::string toast(const std::string& label) { return page_text(label, "#vb-toast"); }
  std::string card(const std::string& label) {
    auto r = run_js(label,
                    "var c = document.getElementById('vb-cover');"
                    "return (c.hidden ? '(hidden) ' : '') + Array.from(c.querySelectorAll('h2, p, button'))"
                    ".map(function (e) { return e.className === 'vb-primary' ? '[' + e.textContent + ']' : "
                    "e.textContent; }).join(' | ');");
    if (!r) return "?";
    auto v = parse_json_strict(*r);
    return v && v->is_string() ? v->get<std::string>() : "?";
  }

  std::vector<json> requests(const std::function<bool(const json&)>& match, long since = 0) {
    std::vector<json> out;
    auto log = stand_in.log(since);
    if (log)
      for (const auto& e : *log)
        if (match(e)) out.push_back(e);
    return out;
  }

  test::StandIn stand_in;
  // Never freed: a body on a task thread may outlive its test.
  Recorded<std::vector<std::string>>* cached = new Recorded<std::vector<std::string>>;
  Recorded<std::string>* actions = new Recorded<std::string>;
  Recorded<std::string>* commands = new Recorded<std::string>;
  Recorded<std::string>* removed = new Recorded<std::string>;
  Recorded<Written>* written = new Recorded<Written>;
  Recorded<Exported>* exported = new Recorded<Exported>;
  Gate* write_gate = new Gate;
  // What the write-back answers; "written" takes the version it was given.
  std::mutex* write_answer_mutex = new std::mutex;
  json* write_answer = new json{{"status", "written"}, {"disk_version", 0}, {"error", nullptr}};
};

auto is(const std::string& method, const std::string& path) {
  return [=](const json& e) { return e.value("method", "") == method && e.value("path", "") == path; };
}

TEST_F(DocsPageScript, ACloudDocumentOpensIsCachedAndSavesThroughTheEditor) {
  add_file(kOfficeId, "Plan.docx", "hello", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);

  EXPECT_EQ(card(label).rfind("(hidden)", 0), 0u) << card(label);
  auto frame = run_js(label,
                      "var f = document.querySelector('#vb-stage iframe'); return [f.name, f.title, "
                      "document.title, document.querySelectorAll('form').length];");
  EXPECT_EQ(frame ? *frame : "", R"(["vb-editor-1","Plan.docx","Plan.docx — Velbora Docs",0])");
  EXPECT_EQ(heard(label, "Host_PostmessageReady"), json::array({json::object()}));
  const json button = heard(label, "Insert_Button");
  ASSERT_EQ(button.size(), 1u);
  EXPECT_EQ(button[0].value("id", ""), "vb-assistant");
  EXPECT_EQ(button[0].value("label", ""), "Assistant");
  EXPECT_EQ(button[0].value("hint", ""), "Velbora Assistant");
  EXPECT_EQ(record_of(label)->version, 3u);
  // The form carried the file's token to the editor.
  EXPECT_EQ(editor_js(label, "return ed.config.token;").value_or(""), "\"tok-" + kOfficeId + "\"");

  // Loading handed the document to the offline copy.
  ASSERT_TRUE(test::wait_until([&] { return cached->size() == 1; }));
  EXPECT_EQ(cached->all()[0], (std::vector<std::string>{kOfficeId, "3", "hello"}));

  // Saving an unmodified cloud document asks the editor to skip the save.
  cmd(label, {{"op", "save"}, {"req", 1}});
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Saved to Velbora"; }, 30s)) << toast(label);
  EXPECT_EQ(heard(label, "Action_Save"),
            json::parse(R"([{"DontSaveIfUnmodified":true,"DontTerminateEdit":true,"Notify":true}])"));
  EXPECT_EQ(stored(kOfficeId).value("version", ""), "3");

  // A modified one is saved; the new version is seen and cached.
  ASSERT_TRUE(editor_js(label, "ed.type(' world'); return 0;"));
  ASSERT_TRUE(test::wait_until([&] { return record_of(label)->modified; }));
  ASSERT_TRUE(run_js(label, "document.getElementById('vb-toast').textContent = ''; return 0;"));
  cmd(label, {{"op", "save"}, {"req", 2}});
  EXPECT_TRUE(test::wait_until([&] { return toast(label) == "Saved to Velbora"; }, 30s)) << toast(label);
  EXPECT_EQ(heard(label, "Action_Save")[1].value("DontSaveIfUnmodified", true), false);
  EXPECT_EQ(stored(kOfficeId).value("version", ""), "4");
  EXPECT_EQ(record_of(label)->version, 4u);
  EXPECT_FALSE(record_of(label)->modified);
  ASSERT_TRUE(test::wait_until([&] { return cached->size() == 2; }));
  EXPECT_EQ(cached->all()[1], (std::vector<std::string>{kOfficeId, "4", "hello world"}));

  // An editor that refuses: the save fails with its words.
  ASSERT_TRUE(editor_js(label, "ed.config.behaviour.save = 'fail'; ed.type('!'); return 0;"));
  cmd(label, {{"op", "save"}, {"req", 3}});
  std::vector<std::string> dialogs;
  EXPECT_TRUE(test::wait_until(
      [&] {
        for (auto& d : take_dialogs()) dialogs.push_back(d);
        return !dialogs.empty();
      },
      30s));
  EXPECT_EQ(dialogs, std::vector<std::string>{
                         "\u201cPlan.docx\u201d was not saved | The stand-in editor refused to save."});
}

TEST_F(DocsPageScript, LocalAndNewDocumentsAreLinkedWithTheDigestOfTheirBytes) {
  char* d = g_dir_make_tmp("vbscript-XXXXXX", nullptr);
  const std::string path = std::string(d) + "/Notes.docx";
  g_free(d);
  const std::string bytes("PK\x03\x04 local bytes\x00\xff", 19);
  ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  struct Case {
    const char* what;
    bool is_new;
    std::string name, bytes;
  };
  const Case cases[] = {{"a file", false, "Notes.docx", bytes},
                        {"a new document", true, "Untitled.docx", ""}};
  for (const auto& c : cases) {
    const long since = stand_in.last_seq();
    const std::string label = c.is_new ? open_new() : open_local(path, c.name);
    auto put = stand_in.wait_for_request(is("PUT", "/v1/office/files/local-link"), 60s, since);
    ASSERT_TRUE(put) << c.what;
    EXPECT_EQ(put->value("query", ""), "name=" + c.name + "&sha256=" + sha256_hex(c.bytes)) << c.what;
    EXPECT_EQ(test::StandIn::body_of(*put), c.bytes) << c.what;
    EXPECT_EQ(put->value("headers", json::object()).value("content-type", ""), "application/octet-stream");
    ASSERT_TRUE(loaded(label)) << c.what << card(label);
    const auto record = record_of(label);
    ASSERT_TRUE(record->server_id) << c.what;
    EXPECT_EQ(stored(*record->server_id).value("version", ""), "1") << c.what;
    EXPECT_EQ(record->disk_version, 1u) << c.what;
    EXPECT_TRUE(requests(is("POST", "/v1/office/files/" + *record->server_id + "/open"), since).size() == 1)
        << c.what;
  }
  EXPECT_TRUE(cached->all().empty()) << "local documents leave no offline copy";
  g_unlink(path.c_str());
}

TEST_F(DocsPageScript, AForeignEditorAddressIsRefused) {
  const char* addresses[] = {"https://example.com/docs/editor?file=x", "https://www.velbora.com/docs/editor",
                             "/next/home", "/docs/../next/home"};
  char digit = '0';
  for (const char* address : addresses) {
    // One document each: opening an open document only brings its window up.
    const std::string id(32, ++digit);
    add_file(id, "Plan.docx", "hello", 1);
    options({{"action_url", address}});
    const std::string label = open_cloud("Plan.docx", id);
    EXPECT_TRUE(test::wait_until(
        [&] {
          return card(label) ==
                 "Could not open the document | The editor address was not accepted. | [Try again] | Close";
        },
        60s))
        << address << ": " << card(label);
    auto frames = run_js(label, "return document.querySelectorAll('iframe').length;");
    EXPECT_EQ(frames ? *frames : "", "0") << address;
  }
}

TEST_F(DocsPageScript, OneSignInRetryThenTheSignInCover) {
  add_file(kOfficeId, "Plan.docx", "hello", 1);
  const std::string open_path = "/v1/office/files/" + kOfficeId + "/open";

  // Once: the page asks again a moment later and opens.
  options({{"open_status", {401}}});
  long since = stand_in.last_seq();
  std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  auto opens = requests(is("POST", open_path), since);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_GE(opens[1].value("time", 0.0) - opens[0].value("time", 0.0), 1.4);
  EXPECT_EQ(heard(label, "Host_PostmessageReady").size(), 1u);

  // Twice: the sign-in cover; "Try again" allows the retry again and opens.
  const std::string other(32, 'b');
  add_file(other, "Plan.docx", "hello", 1);
  options({{"open_status", {401, 401}}});
  since = stand_in.last_seq();
  label = open_cloud("Plan.docx", other);
  EXPECT_TRUE(test::wait_until(
      [&] {
        return card(label) ==
               "Sign in to edit | Sign in to Velbora to edit documents. | [Open Velbora] | Try again | Close";
      },
      60s))
      << card(label);
  EXPECT_EQ(requests(is("POST", "/v1/office/files/" + other + "/open"), since).size(), 2u);
  ASSERT_TRUE(run_js(label, "document.querySelectorAll('#vb-card button')[1].click(); return 0;"));
  ASSERT_TRUE(loaded(label)) << card(label);
}

TEST_F(DocsPageScript, SyncsDuringARunGiveOneMoreRun) {
  const std::string label = open_new();
  ASSERT_TRUE(loaded(label)) << card(label);
  const std::string id = *record_of(label)->server_id;
  const std::string meta_path = "/v1/office/files/" + id;
  write_gate->close();

  // A version the editor saved: the sync writes it back (and is held there).
  add_file(id, "Untitled.docx", "second", 2);
  const long since = stand_in.last_seq();
  cmd(label, {{"op", "sync"}});
  ASSERT_TRUE(test::wait_until([&] { return written->size() == 1; }, 30s));
  // Two more asks while it runs, and a newer version meanwhile.
  add_file(id, "Untitled.docx", "third", 3);
  cmd(label, {{"op", "sync"}});
  cmd(label, {{"op", "sync"}});
  ASSERT_TRUE(run_js(label, "return 0;"));  // both page calls were heard
  EXPECT_EQ(requests(is("GET", meta_path), since).size(), 1u) << "nothing ran beside the held sync";
  write_gate->open();
  ASSERT_TRUE(test::wait_until([&] { return written->size() == 2; }, 30s));
  const auto w = written->all();
  EXPECT_EQ(w[0].version, "2");
  EXPECT_EQ(w[0].bytes, "second");
  EXPECT_EQ(w[1].version, "3");
  EXPECT_EQ(w[1].bytes, "third");
  std::size_t runs = 0;
  for (const auto& e : requests(is("GET", meta_path), since))
    if (e.value("seq", 0L) <= w[1].seq) ++runs;
  EXPECT_EQ(runs, 2u) << "one more run, not two";
  EXPECT_TRUE(test::wait_until([&] { return record_of(label)->version == 3; }));
}

TEST_F(DocsPageScript, ExportByFormatAndTheEditorsOwnDownloads) {
  add_file(kOfficeId, "Plan.docx", "hello", 3);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  struct Case {
    std::string fmt;
    std::string method, path;  // the request that fetched the bytes
    std::string bytes;
  };
  const Case cases[] = {
      {"docx", "GET", "/v1/office/files/" + kOfficeId + "/download", "hello"},
      {"pdf", "POST", "/v1/office/files/" + kOfficeId + "/convert", "%PDF-1.7 stand-in\nhello"},
      {"odt", "POST", "/v1/office/files/" + kOfficeId + "/convert", "converted to odt\nhello"},
  };
  int req = 10;
  for (const auto& c : cases) {
    exported->clear();
    const long since = stand_in.last_seq();
    cmd(label, {{"op", "export"}, {"req", ++req}, {"fmt", c.fmt}});
    ASSERT_TRUE(test::wait_until([&] { return exported->size() == 1; }, 30s)) << c.fmt;
    const auto e = exported->all()[0];
    EXPECT_EQ(e.req, std::to_string(req)) << c.fmt;
    EXPECT_EQ(e.version, "3") << c.fmt;
    EXPECT_EQ(e.bytes, c.bytes) << c.fmt;
    auto fetched = requests(is(c.method, c.path), since);
    ASSERT_EQ(fetched.size(), 1u) << c.fmt;
    if (c.method == "POST") EXPECT_EQ(fetched[0].value("query", ""), "to=" + c.fmt);
    EXPECT_TRUE(requests(is("POST", "/v1/office/files/" + kOfficeId + "/convert"), since).size() ==
                (c.method == "POST" ? 1u : 0u))
        << c.fmt << ": the document's own format is never converted";
  }

  // A format the service refuses: the export fails with the service's word.
  cmd(label, {{"op", "export"}, {"req", 20}, {"fmt", "exe"}});
  std::vector<std::string> dialogs;
  EXPECT_TRUE(test::wait_until(
      [&] {
        for (auto& d : take_dialogs()) dialogs.push_back(d);
        return !dialogs.empty();
      },
      30s));
  EXPECT_EQ(dialogs, std::vector<std::string>{
                         "The document could not be exported | Something went wrong. Try again."});

  // The editor's own Download As and Print go to the native dialogs; an
  // address outside the editor's is not followed.
  ASSERT_TRUE(editor_js(label,
                        "ed.downloadAs('export', '/next/home'); ed.downloadAs('export'); "
                        "ed.downloadAs('print'); return 0;"));
  ASSERT_TRUE(test::wait_until([&] { return actions->size() == 2; }, 30s));
  EXPECT_EQ(actions->all(), (std::vector<std::string>{"save_copy", "print"}));
}

TEST_F(DocsPageScript, SavingALocalFileReportsWhatTheWriteBackSaid) {
  char* d = g_dir_make_tmp("vbsave-XXXXXX", nullptr);
  const std::string path = std::string(d) + "/Notes.docx";
  g_free(d);
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "PK\x03\x04", 4, nullptr));
  const std::string label = open_local(path, "Notes.docx");
  ASSERT_TRUE(loaded(label)) << card(label);
  struct Case {
    json answer;
    std::string toast, dialog;  // what the window shows
  };
  const Case cases[] = {
      {{{"status", "written"}, {"error", nullptr}}, "Saved", ""},
      {{{"status", "queued"}, {"disk_version", 1}, {"error", "Disk full"}},
       "",
       "\u201cNotes.docx\u201d was not saved | Disk full"},
      {{{"status", "queued"}, {"disk_version", 1}, {"error", nullptr}},
       "",
       "\u201cNotes.docx\u201d was not saved | The file could not be written to disk."},
      // A conflict has its own question; the save only stops.
      {{{"status", "conflict"}, {"disk_version", 1}, {"error", nullptr}}, "", ""},
  };
  int req = 0;
  for (const auto& c : cases) {
    {
      std::lock_guard lock(*write_answer_mutex);
      *write_answer = c.answer;
    }
    written->clear();
    ASSERT_TRUE(run_js(label, "document.getElementById('vb-toast').textContent = ''; return 0;"));
    ASSERT_TRUE(editor_js(label, "ed.type(' more'); return 0;"));
    cmd(label, {{"op", "save"}, {"req", ++req}});
    ASSERT_TRUE(test::wait_until([&] { return written->size() >= 1; }, 60s)) << c.answer.dump();
    if (!c.toast.empty())
      EXPECT_TRUE(test::wait_until([&] { return toast(label) == c.toast; }, 30s)) << c.answer.dump();
    std::vector<std::string> dialogs;
    if (!c.dialog.empty()) {
      EXPECT_TRUE(test::wait_until(
          [&] {
            for (auto& d : take_dialogs()) dialogs.push_back(d);
            return !dialogs.empty();
          },
          30s));
      EXPECT_EQ(dialogs, std::vector<std::string>{c.dialog}) << c.answer.dump();
    }
    EXPECT_EQ(written->all()[0].bytes.substr(written->all()[0].bytes.size() - 5), " more") << c.answer.dump();
  }
  g_unlink(path.c_str());
}

TEST_F(DocsPageScript, ReleaseWritesTheSavedVersionBeforeDeletingTheServiceCopy) {
  const std::string label = open_new();
  ASSERT_TRUE(loaded(label)) << card(label);
  const std::string id = *record_of(label)->server_id;
  docs().windows.with([&](auto& w) { w.at(label).closing = true; });

  // The editor saved a version that no write-back has carried home yet.
  add_file(id, "Untitled.docx", "saved edit", 2);
  const long since = stand_in.last_seq();
  cmd(label, {{"op", "release"}});
  ASSERT_TRUE(test::wait_until([&] { return removed->size() == 1; }, 30s)) << "the page reports released";
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ(written->all()[0].version, "2");
  EXPECT_EQ(written->all()[0].bytes, "saved edit");
  auto deletes = requests(is("DELETE", "/v1/office/files/" + id), since);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_GT(deletes[0].value("seq", 0L), written->all()[0].seq) << "written first, deleted after";
  EXPECT_TRUE(stored(id).is_null() || !stored(id).contains("version")) << stored(id).dump();
}

TEST_F(DocsPageScript, ASavedVersionThatCannotBeWrittenInTimeKeepsTheServiceCopy) {
  const std::string label = open_new();
  ASSERT_TRUE(loaded(label)) << card(label);
  const std::string id = *record_of(label)->server_id;
  docs().windows.with([&](auto& w) { w.at(label).closing = true; });

  write_gate->close();
  add_file(id, "Untitled.docx", "saved edit", 2);
  const long since = stand_in.last_seq();
  cmd(label, {{"op", "release"}});
  ASSERT_TRUE(test::wait_until([&] { return removed->size() == 1; }, 30s)) << "released all the same";
  ASSERT_EQ(written->size(), 1u) << "the write-back was on its way";
  write_gate->open();
  auto kept = [&] {
    for (const auto& a : commands->all())
      if (a.rfind("debug: release: kept the service copy of \u201cUntitled.docx\u201d", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(test::wait_until(kept, 30s));
  EXPECT_TRUE(requests(is("DELETE", "/v1/office/files/" + id), since).empty());
  EXPECT_EQ(stored(id).value("version", ""), "2") << "the saved version stays on the service";
}

TEST_F(DocsPageScript, ComingBackOnlineOpensAgainOrSyncs) {
  auto go = [&](const std::string& label, const char* event) {
    ASSERT_TRUE(run_js(label, std::string("window.dispatchEvent(new Event('") + event + "')); return 0;"));
  };
  auto bar = [&](const std::string& label) { return page_text(label, "#vb-bar"); };
  const std::string offline = "Editing needs an internet connection; your document is safe in Velbora.";

  // Before the document loaded: the opening runs again.
  add_file(kOfficeId, "Plan.docx", "hello", 1);
  options({{"editor", {{"load", "hold"}, {"save", "ok"}}}});
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Host_PostmessageReady").size() == 1; }, 60s));
  go(label, "offline");
  EXPECT_EQ(bar(label), offline);
  EXPECT_TRUE(test::wait_until([&] { return record_of(label)->online == false; }));
  cmd(label, {{"op", "notice"}, {"level", "clear"}});
  cmd(label, {{"op", "notice"}, {"level", "info"}, {"text", "marker"}});
  ASSERT_TRUE(test::wait_until([&] { return toast(label) == "marker"; }));
  EXPECT_EQ(bar(label), offline) << "clearing the error bar leaves the offline bar";
  const long since = stand_in.last_seq();
  go(label, "online");
  EXPECT_EQ(bar(label), "(hidden) " + offline);
  ASSERT_TRUE(stand_in.wait_for_request(is("POST", "/v1/office/files/" + kOfficeId + "/open"), 30s, since));
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto r = run_js(label, "var f = document.querySelector('#vb-stage iframe'); return f ? f.name : '';");
        return r && *r == "\"vb-editor-2\"" && heard(label, "Host_PostmessageReady").size() == 1;
      },
      60s));
  EXPECT_TRUE(record_of(label)->online);
  ASSERT_TRUE(editor_js(label, "ed.loaded(); return 0;"));
  ASSERT_TRUE(loaded(label));

  // After it loaded: a local document syncs instead.
  options({{"editor", {{"load", "loaded"}, {"save", "ok"}}}});
  const std::string local = open_new();
  ASSERT_TRUE(loaded(local)) << card(local);
  const std::string id = *record_of(local)->server_id;
  go(local, "offline");
  EXPECT_EQ(bar(local), "Editing needs an internet connection; your file is safe on disk.");
  add_file(id, "Untitled.docx", "edited", 2);
  go(local, "online");
  ASSERT_TRUE(test::wait_until([&] { return written->size() == 1; }, 30s));
  EXPECT_EQ(written->all()[0].bytes, "edited");
  auto frame = run_js(local, "return document.querySelector('#vb-stage iframe').name;");
  EXPECT_EQ(frame ? *frame : "", "\"vb-editor-1\"") << "no second opening";
}

TEST_F(DocsPageScript, OnlyTheEditorFrameIsHeardAndOnlyTheDocumentKeysAct) {
  add_file(kOfficeId, "Plan.docx", "hello", 1);
  const std::string label = open_cloud("Plan.docx");
  ASSERT_TRUE(loaded(label)) << card(label);

  // The script run a second time in the page leaves the first one in charge.
  const long since = stand_in.last_seq();
  ASSERT_TRUE(run_js(label, doc_host_script(app(), handle_of(label)) + "; return 0;"));
  auto once = run_js(label,
                     "return [document.querySelectorAll('#vb').length, "
                     "document.querySelector('#vb-stage iframe').name];");
  EXPECT_EQ(once ? *once : "", R"([1,"vb-editor-1"])");
  EXPECT_TRUE(requests(is("POST", "/v1/office/files/" + kOfficeId + "/open"), since).empty());

  // "Close" from the page itself and from another frame of the same origin
  // is ignored; the editor's own is heard.
  ASSERT_TRUE(run_js(label,
                     "var m = JSON.stringify({MessageId: 'UI_Close', Values: {}});"
                     "window.postMessage(m, location.origin);"
                     "var f = document.createElement('iframe'); document.body.appendChild(f);"
                     "f.contentWindow.Function('m', 'parent.postMessage(m, \"*\")')(m);"
                     "return 0;"));
  ASSERT_TRUE(editor_js(label, "ed.close(); return 0;"));
  ASSERT_TRUE(test::wait_until([&] { return actions->size() == 1; }, 30s));

  // Keys on the page and in the editor's document.
  const char* keys =
      "function key(target, init) { target.dispatchEvent(new KeyboardEvent('keydown', Object.assign("
      "{bubbles: true, cancelable: true}, init))); }"
      "key(window, {key: 'P', ctrlKey: true, shiftKey: true});"
      "key(window, {key: 's', ctrlKey: true, altKey: true});"
      "key(window, {key: 's', ctrlKey: true, repeat: true});"
      "key(window, {key: 's', ctrlKey: true});"
      "key(f.contentDocument, {key: 'p', ctrlKey: true});"
      "key(f.contentDocument, {key: 'F11'});"
      "return 0;";
  ASSERT_TRUE(editor_js(label, keys));
  ASSERT_TRUE(test::wait_until([&] { return actions->size() == 4; }, 30s));
  EXPECT_EQ(actions->all(), (std::vector<std::string>{"close", "save", "print", "fullscreen"}));

  // The page global cannot be replaced, and only plain UNO names pass.
  auto global = run_js(label,
                       "window.__LUMODOC__ = 1; delete window.__LUMODOC__;"
                       "return [typeof window.__LUMODOC__.cmd, Object.isFrozen(window.__LUMODOC__), "
                       "Object.keys(window).indexOf('__LUMODOC__')];");
  EXPECT_EQ(global ? *global : "", R"(["function",true,-1])");
  for (const char* uno : {".uno:Undo", ".uno:Undo()", ".uno:Save1", ".uno:", ".uno:Redo"})
    cmd(label, {{"op", "uno"}, {"command", uno}});
  ASSERT_TRUE(test::wait_until([&] { return heard(label, "Send_UNO_Command").size() == 2; }, 30s));
  EXPECT_EQ(heard(label, "Send_UNO_Command"),
            json::parse(R"([{"Command":".uno:Undo"},{"Command":".uno:Redo"}])"));
}

}  // namespace
}  // namespace vb::docs
