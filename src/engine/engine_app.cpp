/*
 * Keeps the process's one shared engine and adapts the application's calls to it. Each wrapper
 * takes its own reference through engine_slot() and, while the slot is empty, gives a fixed answer
 * or does nothing. init_engine fills the slot once and wires the engine's notices to
 * emit_engine_status, which tells the pack window and then the hook. Page commands pass a check of
 * the calling page before they reach status_of_engine or run_action.
 */
#include "engine/engine_app.h"

#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/pack_install.h"
#include "platform/asset_origin.h"
#include "platform/threads.h"
#include "shell/dispatcher_bodies.h"
#include "shell/dispatcher_checks.h"

namespace vb::engine {

using platform::App;

namespace {

// Guards the pointer below, not the engine's fields, which have a lock of their own.
std::mutex g_slot_mutex;
std::shared_ptr<Engine> g_engine;

// Before init_engine the page gets an empty object here, while run_action fails with "engine
// state".
Result<json> status_of_engine() {
  auto e = engine_slot();
  if (!e) return json::object();
  return engine_status_json(*e);
}

Result<json> run_action(App& app, const std::string& action) {
  auto e = engine_slot();
  if (!e) return err("engine state");
  if (action == "close") {
    if (app.has_window(kPackWindow)) app.close(kPackWindow);
  } else if (action == "cancel") {
    request_cancel(*e);
  } else if (action == "install") {
    start_pack_install(*e);
  } else if (action == "remove") {
    // Removal goes on after this call returns, so the status below may still show the pack as
    // installed. The captured pointer keeps the engine alive until the thread ends.
    std::thread([e] { remove_pack(*e); }).detach();
  } else if (action == "use_local") {
    // The mode is set here only when the pack is already installed. engine_offer_answer differs:
    // it sets Local first in either case.
    if (pack_installed(*e))
      set_engine_mode(*e, EngineMode::Local);
    else
      start_pack_install(*e);
  } else if (action == "use_server") {
    set_engine_mode(*e, EngineMode::Server);
  } else {
    return err("unknown action");
  }
  return engine_status_json(*e);
}

}  // namespace

// Built on first use, so it is ready whatever the order of static initialisation. No lock guards
// it.
EngineAppHooks& engine_app_hooks() {
  static EngineAppHooks hooks;
  return hooks;
}

// Hands out a copy of the pointer, so the caller's engine stays alive after the lock is let go.
std::shared_ptr<Engine> engine_slot() {
  std::lock_guard lock(g_slot_mutex);
  return g_engine;
}

// The test and the assignment share one lock, so two callers cannot build two engines. Both status
// callbacks in `env` are replaced, and they hold `app` by address, so it must outlive the engine.
void init_engine(App& app, EngineEnv env) {
  std::lock_guard lock(g_slot_mutex);
  if (g_engine) return;
  App* handle = &app;
  env.post_status = [handle] { platform::post_to_main([handle] { emit_engine_status(*handle); }); };
  // Page calls touch web views, which live on the main thread: inline there,
  // queued from any other.
  env.emit_status = [handle] { platform::run_on_main([handle] { emit_engine_status(*handle); }); };
  g_engine = make_engine(std::move(env));
  start_idle_loop(g_engine);
}

// The status is read when this runs, not when it was queued, so a late notice shows the current
// state. The slot lock is free again by the time the hook runs, so the hook may call the wrappers
// below.
void emit_engine_status(App& app) {
  auto e = engine_slot();
  if (!e) return;
  if (app.has_view(kPackWindow))
    app.page_call(kPackWindow, kPackPageGlobal, "status", json::array({engine_status_json(*e)}));
  if (auto& hook = engine_app_hooks().on_engine_status) hook(app);
}

void open_pack_window(App& app) {
  if (app.has_window(kPackWindow)) {
    app.show(kPackWindow);
    app.unminimize(kPackWindow);
    app.focus(kPackWindow);
    return;
  }
  platform::WindowOptions window;
  window.label = kPackWindow;
  window.title = "Offline Editing Pack";
  window.size = {520, 470};
  window.resizable = false;
  window.centered = true;
  window.restore_state = false;
  platform::ViewOptions view;
  view.label = kPackWindow;
  view.url = std::string(kAssetOrigin) + kPackPagePath;
  // Created hidden so that the type hint is in place before the window is first shown; GTK expects
  // the hint before that.
  window.visible = false;
  // A failure leaves no window; nothing more to do.
  if (!app.create_window(window, view)) return;
  // A dialog's hint: window managers offer neither minimize nor maximize.
  if (GtkWindow* w = app.gtk_window(kPackWindow)) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
  app.show(kPackWindow);
  app.focus(kPackWindow);
}

void install_engine_commands(App& app) {
  App* handle = &app;
  auto& bodies = command_bodies();
  bodies.engine_status = [](const Caller& caller, const NoArgs&) -> Result<json> {
    if (!is_local_pack_page(caller.window_label, caller.url)) return err(std::string(kForbidden));
    return status_of_engine();
  };
  bodies.engine_action = [handle](const Caller& caller, const EngineActionArgs& a) -> Result<json> {
    if (!is_local_pack_page(caller.window_label, caller.url)) return err(std::string(kForbidden));
    return run_action(*handle, a.action);
  };
}

// Here and in the wrappers below, the call with *e picks the overload that takes an Engine, so
// nothing calls itself.
DocumentRoute document_route(App&) {
  auto e = engine_slot();
  return e ? document_route(*e) : DocumentRoute::Server;
}

bool pack_installed(App&) {
  auto e = engine_slot();
  return e && pack_installed(*e);
}

json engine_status_json(App&) {
  auto e = engine_slot();
  return e ? engine_status_json(*e) : json::object();
}

void start_pack_install(App&) {
  if (auto e = engine_slot()) start_pack_install(*e);
}

// May block for up to the environment's ensure_timeout while the engine starts.
Result<std::uint16_t> ensure_engine(App&) {
  auto e = engine_slot();
  if (!e) return err("engine state");
  return ensure_engine(*e);
}

std::optional<std::uint16_t> engine_port(App&) {
  auto e = engine_slot();
  return e ? engine_port(*e) : std::nullopt;
}

void engine_acquire(App&) {
  if (auto e = engine_slot()) engine_acquire(*e);
}

void engine_release(App&) {
  if (auto e = engine_slot()) engine_release(*e);
}

void engine_offer_answer(App& app, bool download) {
  auto e = engine_slot();
  if (!e) return;
  if (download) {
    // With Local set first, route_for answers Wait rather than Ask while the pack is still
    // missing.
    set_engine_mode(*e, EngineMode::Local);
    start_pack_install(*e);
    App* handle = &app;
    platform::post_to_main([handle] { open_pack_window(*handle); });
  } else {
    set_engine_mode(*e, EngineMode::Server);
  }
}

}  // namespace vb::engine
