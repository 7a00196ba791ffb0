#pragma once
// The fixture of the document page script tests: a real application on the
// test desktop (each test program defines `app()`), the stand-in service with
// its document routes and stand-in editor, and small recording bodies in
// place of the native write-back and export, which are built elsewhere.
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
platform::App& app();

using nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kOfficeId = "0123456789abcdef0123456789abcdef";

// The length is passed explicitly, so content with NUL bytes is encoded whole. GLib allocates the
// result, which is copied and then freed.
inline std::string b64(const std::string& s) {
  gchar* t = g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size());
  std::string out(t);
  g_free(t);
  return out;
}

inline std::string sha256_hex(const std::string& s) {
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
  // Returns a copy, so a test can walk the list while bodies go on pushing to it.
  std::vector<T> all() {
    std::lock_guard lock(m_);
    return items_;
  }
  // Goes through all() and so takes the lock there. The mutex is not recursive, so it must not be
  // called with the lock held.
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
  // Holds only those who call pass() afterwards; a body already through is not affected.
  void close() {
    std::lock_guard lock(m_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // The predicate covers a gate opened before the wait began as well as spurious wake-ups. Passing
  // does not close the gate, so one open() releases all waiters and later callers too.
  void pass() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Starts open, so tests that never touch the gate are not held up.
  bool open_ = true;
};

struct Written {
  // The version is the header's text as the page sent it, empty when the header was absent.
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
    // Starting from an empty table drops the overrides of the previous test. The recorders below
    // are set after install_documents, so that nothing it installs can replace them.
    docs_services() = DocsServices{};
    install_documents(app());
    docs().prefer_tabs = false;
    ASSERT_TRUE(stand_in.up());
    ASSERT_TRUE(stand_in.clear());
    ASSERT_TRUE(stand_in.load_plugin(std::string(VB_SOURCE_DIR) + "/tests/offline/wopi_model.py", "wopi"));

    auto& s = docs_services();
    s.store_offline_copy = [this](App&, const std::string& id, const std::string&, const std::string& version,
                                  std::span<const std::uint8_t> bytes) {
      // Each entry is id, version and content, in that order; the unnamed string argument is not
      // recorded.
      cached->push({id, version, std::string(bytes.begin(), bytes.end())});
      return Status{};
    };
    s.doc_menu_action = [this](App&, const std::string&, const std::string& action) {
      actions->push(action);
    };
    s.remove_doc_window = [this](App&, const std::string& label) { removed->push(label); };

    auto& b = command_bodies();
    // The order matters: the request is recorded before the gate, so a test can see that a save
    // has begun while it is still unanswered. A payload that does not decode is returned as an
    // error and leaves no record.
    b.doc_write_back = [this](const Caller&, const RawRequest& r) -> Result<json> {
      auto bytes = decode_data_arg(r.payload);
      if (!bytes) return err(bytes.error());
      const std::string version = header_text(r.headers, "x-doc-version").value_or("");
      written->push({version, std::string(bytes->begin(), bytes->end()), stand_in.last_seq()});
      write_gate->pass();
      // Locked only after the gate, so a test can change the answer while the body is held there
      // and have the change take effect for that same save.
      std::lock_guard lock(*write_answer_mutex);
      json answer = *write_answer;
      // A successful write reports the version it was given: header "7" gives disk_version 7. The
      // header must therefore hold a number whenever the scripted status is "written".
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
    // The wrapper holds a copy of the previous body and passes each command on to it after noting
    // the action. Looking the body up at call time would make it call itself.
    b.doc_command = [this, doc_command](const Caller& c, const DocCommandArgs& a) {
      commands->push(a.action);
      return doc_command(c, a);
    };
    sign_in_main();
  }

  void TearDown() override {
    // Comes first, so that a body still waiting at the gate can finish instead of blocking its
    // thread for good.
    write_gate->open();
    for (const auto& w : app().window_labels()) app().destroy(w);
    docs().windows.with([](auto& w) { w.clear(); });
    take_dialogs();
    // Both bodies capture this fixture, so they are taken out before it is destroyed.
    command_bodies().doc_write_back = nullptr;
    command_bodies().doc_export_data = nullptr;
  }

  // The session is set up before the window is created and deleted only once the page has loaded,
  // so it covers that load and is gone when the test body starts.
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

  // The content travels as base64 because JSON cannot carry arbitrary bytes. A failed ASSERT in a
  // helper like this returns from the helper only; the test goes on.
  void add_file(const std::string& id, const std::string& name, const std::string& content, int version) {
    ASSERT_TRUE(stand_in.plugin_control(
        "wopi", "POST", "/files",
        {{"id", id}, {"name", name}, {"content_b64", b64(content)}, {"version", std::to_string(version)}}));
  }
  void options(const json& o) { ASSERT_TRUE(stand_in.plugin_control("wopi", "POST", "/options", o)); }
  // Gives a null JSON value when the file cannot be read.
  json stored(const std::string& id) {
    auto f = stand_in.plugin_control("wopi", "GET", "/files/" + id);
    return f ? *f : json();
  }

  // Predicts the label of the next document window without using the number up: a counter at 5
  // gives "doc-5". The prediction holds only if no other document window is opened in between.
  std::string next_label() { return "doc-" + std::to_string(docs().next_window.load()); }

  std::string open_cloud(const std::string& name, const std::string& id = kOfficeId) {
    // Read before opening, because opening is what moves the counter on.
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

  // Document views opened from now on start with the browser reporting no
  // connection (the engine's own flag, as a machine without one gives it).
  void start_pages_offline() {
    // The earlier builder is copied first, since calling through the table from inside the new one
    // would recurse. The change lasts until the next SetUp resets the services.
    auto built = docs_services().app_view;
    docs_services().app_view = [built](App& a, const std::string& label, const std::string& url) {
      platform::ViewOptions v;
      if (built) {
        v = built(a, label, url);
      } else {
        v.label = label;
        v.url = url;
      }
      // Placed ahead of the other start-up scripts, so they already see the changed flag. It
      // applies to the top frame only, which leaves the editor's frame with the real one.
      v.init_scripts.insert(v.init_scripts.begin(),
                            {"Object.defineProperty(Navigator.prototype, 'onLine',"
                             " {get: function () { return false; }, configurable: true});",
                             platform::ScriptFrames::TopOnly});
      return v;
    };
  }
  // The status bar's kind and text, or "(hidden)".
  std::string bar_of(const std::string& label) {
    auto r = run_js(label,
                    "var b = document.getElementById('vb-bar');"
                    "return b.hidden ? '(hidden)' : b.className + ': ' + b.firstChild.textContent;");
    if (!r) return "js failed: " + r.error();
    // The script result arrives as JSON text, so a string is still quoted and is unwrapped here;
    // other results are returned as they came.
    auto v = parse_json_strict(*r);
    return v && v->is_string() ? v->get<std::string>() : *r;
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
    // `body` is pasted in after the checks, so it has to return its own value. While the frame or
    // its editor is absent, the result is the string "no editor" and not an error.
    return run_js(label,
                  "var f = document.querySelector('#vb-stage iframe');"
                  "var ed = f && f.contentWindow && f.contentWindow.standInEditor;"
                  "if (!ed) return 'no editor';" +
                      body);
  }
  // The Values of every message the editor heard with this id (none while
  // there is no editor).
  json heard(const std::string& label, const std::string& id) {
    // Dumping the id as JSON makes it a quoted and escaped script literal. With no editor the
    // answer is a string, which is not an array, so the empty list is returned below.
    auto r = editor_js(label,
                       "return ed.received(" + json(id).dump() + ").map(function (m) { return m.Values; });");
    if (!r) return json::array();
    auto v = parse_json_strict(*r);
    return v && v->is_array() ? *v : json::array();
  }

  void cmd(const std::string& label, const json& message) { send_doc_cmd(app(), label, message); }

  std::string toast(const std::string& label) { return page_text(label, "#vb-toast"); }
  // Flattens the cover card into one line in document order, with the primary button in brackets,
  // for example "Title | Some text | [Retry]". A hidden card keeps its text behind a "(hidden) "
  // prefix, so a test can tell hidden from empty.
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

  // An unreadable log gives an empty list, just as no match does. Passing a Written record's `seq`
  // as `since` narrows the list to requests made after that save was asked for.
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

// Builds a matcher for requests(). It captures both strings by copy, so it can outlive the
// arguments, and an entry lacking either field counts as having it empty.
inline auto is(const std::string& method, const std::string& path) {
  return [=](const json& e) { return e.value("method", "") == method && e.value("path", "") == path; };
}

}  // namespace vb::docs
