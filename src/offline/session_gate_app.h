#pragma once
// The offline worker inside the application: starting it, the session gate
// through which documents and browser windows are opened, and the conflict
// question. Actions of parts that are not in the program yet stay empty
// hooks; an empty hook reports on standard error that nothing was opened.

#include <functional>
#include <optional>
#include <string>

#include "offline/offline_state.h"
#include "platform/app.h"

namespace vb::offline {

// Filled in at start-up by the parts that own these actions and notices.
struct OfflineAppHooks {
  std::function<void(platform::App&, const std::string& path)> open_file;
  std::function<void(platform::App&, const std::string& kind)> new_document;
  std::function<void(platform::App&, bool is_private, const std::optional<std::string>& url)>
      open_or_restore_browser;
  std::function<void(platform::App&, const std::string& url)> open_url_in_browser;
  std::function<void(platform::App&, const std::string& path_or_url)> open_path_or_url;
  std::function<void(platform::App&)> show_browser;
  // Status notices: the document windows' session notice, the tray item.
  std::function<void(platform::App&)> broadcast_session;
  std::function<void(platform::App&, const std::string& status)> set_docs_sync_label;
  // "Showing the Velbora version." in the window that has the copy open.
  std::function<void(platform::App&, const std::string& copy_path)> keep_server_version_task;
  // The sign-in page in the main window, when the gate stays closed.
  std::function<void(platform::App&)> go_signin_home;
  // The worker's report of the sign-in state. Any thread.
  std::function<void(platform::App&, bool signed_in)> note_session_state;
};
OfflineAppHooks& offline_app_hooks();

// The process's offline state; nothing until the worker made it.
OfflineSlot& offline_slot();

// Creates the offline folders and starts the worker thread. Once. The
// worker makes the offline state at once; its first pass (the service's
// health, the sign-in policy, the outbox) waits for begin_offline_checks or
// a few seconds, so it does not compete with the first page for the
// network and the processor.
void start_offline(platform::App& app);
// Any thread.
void begin_offline_checks();

bool session_ok(platform::App& app);
bool sync_then(platform::App& app);
// Has the worker check the service within one pass.
void request_session_check(platform::App& app);

// The session gate: each runs its action at once when a signed-in session
// is known, else after a fresh check on a thread of its own, on the main
// thread, or shows the sign-in page when the check does not open the gate.
void run_after_session_check(platform::App& app, std::function<void(platform::App&)> action);
void open_file_when_ready(platform::App& app, const std::string& path);
void new_document_when_ready(platform::App& app, const std::string& kind);
void restore_session_when_ready(platform::App& app, bool is_private, const std::optional<std::string>& url);
void browser_action_when_ready(platform::App& app, const std::string& url);
void open_browser_when_ready(platform::App& app, const std::string& path_or_url);
void window_op_when_ready(platform::App& app);

// Main thread: asks which version of a changed document to keep, without
// blocking; the answer is carried out on threads of their own.
void offline_conflict_dialog_task(platform::App& app, const std::string& file_id, const std::string& name);
// The question itself; `on_choice` gets "mine", "theirs" or "copy" on a
// thread other than the main one.
void ask_conflict_question(const std::string& name, std::function<void(std::string)> on_choice);

}  // namespace vb::offline
