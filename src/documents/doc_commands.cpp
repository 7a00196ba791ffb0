// The page commands that run on the main thread: what the document page
// reports (its state, its server link, saves and failed exports) and asks
// for (menu actions, the main window).
#include "documents/doc_commands.h"

#include "common/log.h"
#include "documents/assistant_relay.h"
#include "documents/doc_closing.h"
#include "documents/doc_command_rules.h"
#include "documents/doc_registry.h"
#include "documents/doc_saving.h"
#include "documents/doc_windows.h"
#include "documents/doc_write_back.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "platform/desktop_services.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/dispatcher_bodies.h"

namespace vb::docs {

// doc_session.cpp
void install_session_commands(platform::App& app);

namespace {

using platform::App;
using Windows = std::unordered_map<std::string, DocWindow>;

// The first is the dialog text when the page gives no reason for a failed save; the second is a
// dialog title, with the page's error as its text.
constexpr const char* kNotSaved = "The document could not be saved.";
constexpr const char* kNotExported = "The document could not be exported";

// Runs f on the record inside the guarded window map. A label without a record still calls f, with
// null, so every lambda has to test its pointer. The result is wrapped once more by try_with,
// which is why callers unwrap it or use value_or. The pointer leads into the map itself and must
// not be kept after f returns.
template <class F>
auto with_record(App& app, const std::string& label, F&& f) {
  return app.state<Docs>().windows.try_with([&](Windows& w) {
    auto it = w.find(label);
    return f(it == w.end() ? nullptr : &it->second);
  });
}

// A document without a host window gets a dialog with an empty parent name. The answer is ignored,
// as there is just one button.
void error_dialog(App& app, const std::string& label, const std::string& title, const std::string& text) {
  platform::MessageDialog dialog;
  dialog.parent = doc_host_window(app, label).value_or("");
  dialog.title = title;
  dialog.text = text;
  dialog.kind = platform::MessageKind::Error;
  dialog.buttons = {"OK"};
  platform::show_message_dialog(dialog, [](std::optional<int>) {});
}

// The handle and the calling view's label together must name a document, the same first step as in
// the other commands here.
Result<ordered_json> describe(App& app, const Caller& c, const HandleArgs& a) {
  auto label = doc_by_handle(app, c.webview_label, a.handle);
  if (!label) return err(label.error());
  auto info = with_record(app, *label, [](DocWindow* d) -> std::optional<ordered_json> {
    if (!d) return std::nullopt;
    return describe_doc(*d);
  });
  // Two layers can be empty: the outer one when the map gave no result, the inner one when the
  // label has no record. The page gets the same error for both.
  if (!info || !*info) return err("gone");
  return **info;
}

Result<json> apply_state(App& app, const Caller& c, const DocStateArgs& a) {
  auto label = doc_by_handle(app, c.webview_label, a.handle);
  if (!label) return err(label.error());
  // The values are matched by position, so they must follow the order of the members in
  // DocStateChange. The first four share one type, and swapping two of them would still compile.
  DocStateChange change{a.loaded, a.modified, a.online, a.can_write, a.version, a.name};
  with_record(app, *label, [&](DocWindow* d) {
    if (d) apply_doc_state(*d, change);
    return true;
  });
  // The window is refreshed after with_record has returned, so this call does not run inside the
  // guarded map access.
  refresh_doc_window(app, *label);
  return json(nullptr);
}

Result<json> link(App& app, const Caller& c, const DocLinkedArgs& a) {
  auto label = doc_by_handle(app, c.webview_label, a.handle);
  if (!label) return err(label.error());
  // The id is checked before the record is touched, so a bad one leaves an existing link and its
  // versions as they were.
  if (!is_server_file_id(a.id)) return err("invalid id");
  with_record(app, *label, [&](DocWindow* d) {
    if (d) link_doc(*d, a.id, a.version);
    return true;
  });
  return json(nullptr);
}

// Ends a save the page was asked for or made itself. Success shows a notice and may close the
// window; failure calls off a quit and usually shows a dialog. Both answer null, because the user
// is told here and the page has nothing left to handle.
Result<json> finish_save(App& app, const Caller& c, const DocSavedArgs& a) {
  auto label = doc_by_handle(app, c.webview_label, a.handle);
  if (!label) return err(label.error());
  Docs& docs = app.state<Docs>();
  const auto pending = take_pending_save(docs, *label, a.req);
  // Three things must hold before a save leads to closing: the lookup gave a result, it found an
  // entry for this request, and that entry's flag is true. A save without such an entry leaves the
  // window open.
  const bool close_after = pending && *pending && **pending;
  if (a.ok) {
    const auto local = with_record(
        app, *label, [](DocWindow* d) { return d && std::holds_alternative<LocalTarget>(d->target); });
    send_notice(app, *label, "info", local.value_or(false) ? "Saved" : "Saved to Velbora");
    refresh_doc_window(app, *label);
    if (close_after) {
      const auto unsaved = with_record(app, *label, [](DocWindow* d) {
        if (!d) return false;
        // The save just confirmed covers the page's edits, so the flag is cleared before asking
        // whether anything else in the record is unsaved. If so, the window stays open and the
        // quit is called off. A missing record counts as nothing unsaved.
        d->modified = false;
        return has_unsaved_changes(*d);
      });
      if (unsaved.value_or(false)) {
        docs.quitting = false;
      } else if (const auto& close = docs_services().close_doc_window) {
        close(app, *label);
      }
    }
    return json(nullptr);
  }
  // This comes before the conflict return below, so a conflict stops a quit as well, though it
  // shows no dialog.
  docs.quitting = false;
  const std::string text = a.error.value_or(kNotSaved);
  if (text == "conflict") return json(nullptr);
  const std::string name = doc_name(docs, *label).value_or("");
  error_dialog(app, *label, "\u201c" + name + "\u201d was not saved", text);
  return json(nullptr);
}

// Handles an export that failed in the page. The request number is looked up among both the
// pending exports and the pending saves, and the results are not needed.
Result<json> fail_export(App& app, const Caller& c, const DocExportFailedArgs& a) {
  auto label = doc_by_handle(app, c.webview_label, a.handle);
  if (!label) return err(label.error());
  Docs& docs = app.state<Docs>();
  (void)take_pending_export(docs, *label, a.req);
  (void)take_pending_save(docs, *label, a.req);
  docs.quitting = false;
  // The notice is cleared before the dialog opens, so an earlier message does not stay on the page
  // behind it.
  send_notice(app, *label, "clear", "");
  error_dialog(app, *label, kNotExported, a.error);
  return json(nullptr);
}

// Names must match exactly, in lower case. An action missing here never reaches the menu hook from
// the page and ends as "unknown action", so a new one for doc_menu_action has to be added to this
// list too.
bool is_menu_action(const std::string& action) {
  static constexpr std::string_view kActions[] = {"new",        "open",       "save",  "save_as",
                                                  "save_copy",  "export_pdf", "print", "close",
                                                  "fullscreen", "retry_write"};
  for (auto a : kActions)
    if (action == a) return true;
  return false;
}

// Tries the menu actions first, then "released" and "open_vexo", and refuses the rest. With the
// menu hook set, a listed action goes straight to it and the page gets null whatever comes of it.
Result<json> run_doc_command(App& app, const Caller& c, const DocCommandArgs& a) {
  auto label = doc_by_handle(app, c.webview_label, a.handle);
  if (!label) return err(label.error());
  const auto& s = docs_services();
  // An action whose part is not in this build says so rather than pretend.
  const std::string unavailable = "doc_command " + a.action + " is not available in this build";
  if (is_menu_action(a.action)) {
    // Saving, printing and closing work without the document menu's own hook.
    if (!s.doc_menu_action && run_saving_action(app, *label, a.action)) return json(nullptr);
    if (!s.doc_menu_action && a.action == "close") {
      request_close(app, *label);
      return json(nullptr);
    }
    // Reached by a listed action that neither the saving code nor the close branch took.
    if (!s.doc_menu_action) return err(unavailable);
    s.doc_menu_action(app, *label, a.action);
    return json(nullptr);
  }
  if (a.action == "released") {
    // A release counts only once the record is marked as closing. Otherwise, or with no record,
    // the page gets null and the window stays.
    const bool closing =
        with_record(app, *label, [](DocWindow* d) { return d && d->closing; }).value_or(false);
    if (!closing) return json(nullptr);
    if (!s.remove_doc_window) return err(unavailable);
    s.remove_doc_window(app, *label);
    return json(nullptr);
  }
  if (a.action == "open_vexo") {
    if (!s.navigate_main_window) return err(unavailable);
    s.navigate_main_window(app, "/next/workspace/vexo");
    return json(nullptr);
  }
  // The page's background failures are refused as actions but kept where a
  // user or a test can read them after the fact.
  const std::string name = doc_name(app.state<Docs>(), *label).value_or("");
  if (auto line = page_diagnostic(a.action, name)) log_line("docs", *line);
  return err("unknown action");
}

// The document is looked up only to check the caller; its label is not used further. Without a
// navigation hook this still answers null, where "open_vexo" returns an error.
Result<json> show_main_home(App& app, const Caller& c, const HandleArgs& a) {
  auto label = doc_by_handle(app, c.webview_label, a.handle);
  if (!label) return err(label.error());
  if (const auto& nav = docs_services().navigate_main_window) nav(app, "/next/home");
  return json(nullptr);
}

}  // namespace

void send_doc_cmd(App& app, const std::string& label, const nlohmann::json& message) {
  App* a = &app;
  // The script is built on the calling thread and captured by value, so the message need not
  // outlive this call. Whether the view exists is asked on the main thread, right before the
  // script runs, since it may have closed in between.
  platform::run_on_main([a, label, script = doc_cmd_script(message)] {
    if (a->has_view(label)) a->evaluate(label, script);
  });
}

void send_notice(App& app, const std::string& label, const std::string& level, const std::string& text) {
  send_doc_cmd(app, label, notice_message(level, text));
}

// The bodies hold a plain pointer to the app, so the app must outlive the command table.
void install_doc_commands(App& app) {
  App* a = &app;
  auto& b = command_bodies();
  b.doc_info = [a](const Caller& c, const HandleArgs& args) { return describe(*a, c, args); };
  b.doc_state = [a](const Caller& c, const DocStateArgs& args) { return apply_state(*a, c, args); };
  b.doc_linked = [a](const Caller& c, const DocLinkedArgs& args) { return link(*a, c, args); };
  b.doc_saved = [a](const Caller& c, const DocSavedArgs& args) { return finish_save(*a, c, args); };
  b.doc_export_failed = [a](const Caller& c, const DocExportFailedArgs& args) {
    return fail_export(*a, c, args);
  };
  b.doc_command = [a](const Caller& c, const DocCommandArgs& args) { return run_doc_command(*a, c, args); };
  b.doc_show_main = [a](const Caller& c, const HandleArgs& args) { return show_main_home(*a, c, args); };
  install_session_commands(app);
  install_write_back_commands(app);
  install_saving_commands(app);
  install_assistant_relay(app);
}

}  // namespace vb::docs
