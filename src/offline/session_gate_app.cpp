/*
 * Connects the offline worker to the application and puts the session gate in front of documents
 * and browser windows. start_offline publishes one SyncEnv and runs the loop on a detached thread,
 * whose callback fills offline_slot and then holds the worker until begin_offline_checks or a
 * timeout. The gated functions go through run_after_session_check, which acts at once if the known
 * state allows it, and otherwise checks on another thread and posts the outcome to the main one.
 * The mutex in Published covers the env, the start flag and the filling of the slot.
 */
#include "offline/session_gate_app.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "common/build_config.h"
#include "common/log.h"
#include "common/notifications.h"
#include "offline/conflicts.h"
#include "offline/service_session.h"
#include "offline/session_gate.h"
#include "offline/sync_status.h"
#include "offline/sync_worker.h"
#include "platform/desktop_services.h"
#include "platform/startup_trace.h"
#include "platform/threads.h"

namespace vb::offline {
namespace {

using platform::App;

// How long a gated action waits for the worker to make the state at start-up
// (reading the key from the secret store) before its check counts as failed.
constexpr auto kStateWait = std::chrono::seconds(10);
// The worker's first pass waits for begin_offline_checks, at most this long
// (the service's first page may never come while it cannot be reached).
constexpr auto kFirstPassLatest = std::chrono::seconds(5);

// `ready` announces the state and `begin` the go-ahead for the first pass; both are waited on with
// the same mutex. `begun` never goes back to false, so a go-ahead given before the worker waits is
// not lost.
struct Published {
  std::mutex mutex;
  std::condition_variable ready;
  std::shared_ptr<const SyncEnv> env;
  std::condition_variable begin;
  bool begun = false;
};

Published& published() {
  static Published p;
  return p;
}

std::shared_ptr<const SyncEnv> current_env() {
  std::lock_guard lock(published().mutex);
  return published().env;
}

OfflinePtr wait_for_state(std::chrono::steady_clock::duration wait) {
  auto& p = published();
  std::unique_lock lock(p.mutex);
  // The env is there as soon as the worker started; the state follows.
  p.ready.wait_for(lock, wait, [] { return offline_slot().get() != nullptr; });
  // After a timeout this may still be null, which offline::sync_then answers with false.
  return offline_slot().get();
}

void not_available(std::string_view what, const std::string& arg) {
  log_line("offline", std::string(what) + " is not available in this build; not opening " + arg);
}

// Runs one of the hooks once the session gate opens; an empty hook says what
// is missing instead. `detail` names what was not opened.
template <class Hook, class... Args>
void hook_when_ready(App& app, Hook OfflineAppHooks::*hook, std::string_view what, std::string detail,
                     Args... args) {
  // The hook is looked up when the action runs, not when it is requested. The arguments are held
  // by value, since the caller's may be gone by then; `what` stays a view, so callers must pass
  // text that outlives the wait, such as a literal.
  run_after_session_check(app, [hook, what, detail = std::move(detail), args...](App& a) {
    if (auto& f = offline_app_hooks().*hook) f(a, args...);
    else not_available(what, detail);
  });
}

// The lambdas are used after start_offline has returned, so they hold a pointer and the App must
// outlive them. A hook that is still empty when its notice comes is skipped.
SyncHooks app_sync_hooks(App& app) {
  App* handle = &app;
  SyncHooks hooks;
  hooks.post_main = [](std::function<void()> task) {
    platform::post_to_main(std::move(task));
    return true;
  };
  hooks.broadcast_session = [handle] {
    if (auto& f = offline_app_hooks().broadcast_session) f(*handle);
  };
  hooks.set_docs_sync_label = [handle](const std::string& text) {
    if (auto& f = offline_app_hooks().set_docs_sync_label) f(*handle, text);
  };
  return hooks;
}

std::shared_ptr<SyncEnv> app_sync_env(App& app) {
  App* handle = &app;
  auto env = std::make_shared<SyncEnv>();
  env->origin = std::string(build::kServiceOrigin);
  use_secret_store_records(*env);
  env->cookie_header = [handle] { return service_cookie_header(*handle); };
  env->note_session_state = [handle](bool signed_in) {
    if (auto& f = offline_app_hooks().note_session_state) f(*handle, signed_in);
  };
  env->ask_conflict = [handle](const std::string& file_id, const std::string& name) {
    platform::post_to_main([handle, file_id, name] { offline_conflict_dialog_task(*handle, file_id, name); });
    return true;
  };
  env->notify = [handle](const std::string& title, const std::string& body) {
    (void)show_notification(*handle, title, body);
  };
  env->keep_server_version = [handle](std::string path) {
    platform::post_to_main([handle, path = std::move(path)] {
      if (auto& f = offline_app_hooks().keep_server_version_task) f(*handle, path);
    });
  };
  return env;
}

}  // namespace

OfflineAppHooks& offline_app_hooks() {
  static OfflineAppHooks hooks;
  return hooks;
}

OfflineSlot& offline_slot() {
  static OfflineSlot slot;
  return slot;
}

void start_offline(App& app) {
  {
    std::lock_guard lock(published().mutex);
    // A later call stops here, so only one worker is started. Publishing before the thread exists
    // also means that current_env() below cannot be null.
    if (published().env) return;
    published().env = app_sync_env(app);
  }
  const std::string dir = default_offline_dir();
  make_offline_dirs(dir);
  std::thread([dir, hooks = app_sync_hooks(app), env = current_env()] {
    offline_session_loop(dir, hooks, env, [](OfflinePtr state) {
      platform::trace_startup("offline: state made (secret store read)");
      auto& p = published();
      {
        // Filling the slot under the mutex keeps wait_for_state from testing its predicate,
        // missing the notification and then sleeping out the full wait.
        std::lock_guard lock(p.mutex);
        offline_slot().set(std::move(state));
      }
      p.ready.notify_all();
      std::unique_lock lock(p.mutex);
      p.begin.wait_for(lock, kFirstPassLatest, [&p] { return p.begun; });
    });
  }).detach();
}

void begin_offline_checks() {
  auto& p = published();
  {
    std::lock_guard lock(p.mutex);
    p.begun = true;
  }
  p.begin.notify_all();
}

// Does not wait for the worker: until the state is made, the answer is false.
bool session_ok(App& /*app*/) {
  const auto env = current_env();
  return env && offline::session_ok(offline_slot().get(), *env->clock);
}

// Blocks for up to kStateWait while the state is missing, then for a whole pass; before
// start_offline it returns false at once.
bool sync_then(App& /*app*/) {
  const auto env = current_env();
  if (!env) return false;
  return offline::sync_then(wait_for_state(kStateWait), *env);
}

void request_session_check(App& /*app*/) {
  offline::request_session_check(offline_slot().get());
}

void run_after_session_check(App& app, std::function<void(App&)> action) {
  // With the gate open the action runs inside this call, on the caller's thread, so a caller whose
  // action needs the main thread must already be on it.
  if (session_ok(app)) {
    action(app);
    return;
  }
  App* handle = &app;
  // connectivity_worker: the check needs the network, never the main thread.
  std::thread([handle, action = std::move(action)]() mutable {
    const bool ok = sync_then(*handle);
    platform::post_to_main([handle, ok, action = std::move(action)] {
      if (ok) {
        action(*handle);
      } else if (auto& f = offline_app_hooks().go_signin_home) {
        f(*handle);
      }
    });
  }).detach();
}

void open_file_when_ready(App& app, const std::string& path) {
  hook_when_ready(app, &OfflineAppHooks::open_file, "opening documents", path, path);
}

void new_document_when_ready(App& app, const std::string& kind) {
  hook_when_ready(app, &OfflineAppHooks::new_document, "a new document", kind, kind);
}

void restore_session_when_ready(App& app, bool is_private, const std::optional<std::string>& url) {
  // value_or only supplies the text for the not-available message; the hook gets the optional
  // itself and can tell no URL from an empty one.
  hook_when_ready(app, &OfflineAppHooks::open_or_restore_browser, "the browser", url.value_or(""), is_private, url);
}

void browser_action_when_ready(App& app, const std::string& url) {
  hook_when_ready(app, &OfflineAppHooks::open_url_in_browser, "the browser", url, url);
}

void open_browser_when_ready(App& app, const std::string& path_or_url) {
  hook_when_ready(app, &OfflineAppHooks::open_path_or_url, "the browser", path_or_url, path_or_url);
}

void window_op_when_ready(App& app) {
  hook_when_ready(app, &OfflineAppHooks::show_browser, "the browser", "a window");
}

void ask_conflict_question(const std::string& name, std::function<void(std::string)> on_choice) {
  const ConflictQuestion q = conflict_question(name);
  platform::MessageDialog dialog;
  dialog.title = q.title;
  dialog.text = q.text;
  dialog.kind = platform::MessageKind::Warning;
  dialog.buttons = q.buttons;
  platform::show_message_dialog(dialog, [on_choice = std::move(on_choice)](std::optional<int> button) {
    // conflict_answer_worker: the main thread never waits for what follows.
    std::thread([on_choice, button] { on_choice(conflict_choice(button)); }).detach();
  });
}

void offline_conflict_dialog_task(App& /*app*/, const std::string& file_id, const std::string& name) {
  ask_conflict_question(name, [file_id, name](std::string choice) {
    // conflict_resolution_worker, on a thread of its own.
    std::thread([file_id, name, choice = std::move(choice)] {
      // The env and the state are fetched only after the user has answered, so the resolution
      // works with what is current then.
      const auto env = current_env();
      if (!env) return;
      conflict_resolution_worker(offline_slot().get(), *env, file_id, name, choice);
    }).detach();
  });
}

}  // namespace vb::offline
