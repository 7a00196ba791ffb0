#pragma once
// The saving tests' fixture: real document windows on the stand-in service
// with the program's own write-back and export commands, and the answers a
// user gives to the program's message dialogs.
#include <glib.h>
#include <gtk/gtk.h>
#include <utime.h>

#include <ctime>
#include <string>

#include "doc_page_fixture.h"
#include "documents/doc_saving.h"
#include "documents/doc_write_back.h"
#include "file_chooser_answer.h"
#include "support/temp_files.h"

namespace vb::docs {

struct Answered {
  std::string title = "(no dialog)";
  std::string text;
};

// Waits for exactly one message dialog and answers it with `response` (a
// button index, or a GTK response such as GTK_RESPONSE_DELETE_EVENT).
inline Answered answer_message(int response) {
  auto shown = [] {
    std::vector<GtkWidget*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        out.push_back(GTK_WIDGET(w->data));
    g_list_free(all);
    return out;
  };
  Answered a;
  if (!test::wait_until([&] { return !shown().empty(); }, 30s)) return a;
  const auto dialogs = shown();
  if (dialogs.size() != 1) return {"(" + std::to_string(dialogs.size()) + " dialogs)", ""};
  a.title = gtk_window_get_title(GTK_WINDOW(dialogs[0])) ? gtk_window_get_title(GTK_WINDOW(dialogs[0])) : "";
  gchar* text = nullptr;
  g_object_get(dialogs[0], "secondary-text", &text, nullptr);
  if (!text) g_object_get(dialogs[0], "text", &text, nullptr);
  a.text = text ? text : "";
  g_free(text);
  gtk_dialog_response(GTK_DIALOG(dialogs[0]), response);
  return a;
}

// Another program rewrites the file: other bytes and a later time.
inline void rewrite_elsewhere(const std::string& path, const std::string& bytes) {
  test::write_text(path, bytes);
  struct utimbuf t {
    std::time(nullptr) + 100, std::time(nullptr) + 100
  };
  ::utime(path.c_str(), &t);
}

class DocsSaving : public DocsPageScript {
 protected:
  void SetUp() override {
    DocsPageScript::SetUp();
    // The fixture's recording stand-ins give way to the program's own commands.
    install_write_back_commands(app());
    install_saving_commands(app());
    docs().quitting = false;
    docs().exiting = false;
  }
  void TearDown() override {
    if (GtkWidget* chooser = shown_file_chooser())
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    DocsPageScript::TearDown();
    docs().quitting = false;
    docs().exiting = false;
  }
  std::string service_bytes(const std::string& id) {
    const json f = stored(id);
    gsize n = 0;
    guchar* raw = g_base64_decode(f.value("content_b64", "").c_str(), &n);
    std::string out(reinterpret_cast<char*>(raw), n);
    g_free(raw);
    return out;
  }
  // A local document open and loaded on `name` in the test folder.
  std::string open_loaded_local(const std::string& name, const std::string& bytes) {
    const std::string path = dir.at(name);
    test::write_text(path, bytes);
    const std::string label = open_local(path, name);
    EXPECT_TRUE(loaded(label)) << card(label);
    return label;
  }
  bool edited(const std::string& label, const std::string& text) {
    if (!editor_js(label, "ed.type(" + json(text).dump() + "); return 0;")) return false;
    return test::wait_until(
        [&] {
          auto r = record_of(label);
          return r && r->modified;
        },
        30s);
  }
  test::TempDir dir{"vb-saving"};
};

}  // namespace vb::docs
