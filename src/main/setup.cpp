/*
 * Brings the program up in one fixed sequence and joins modules by filling their hook objects with
 * small functions. setup_app drives the helpers above it, and the order counts: hooks before the
 * services that call them, services before the session is asked about, the tray before the
 * shortcuts that may uncheck its items. The settings and the tray's item numbers are reached
 * through the Shared state, under short locks. After setup, note_session_state takes the worker's
 * sign-in reports and moves the main window to the sign-in page when a session ends.
 */
#include "main/setup.h"

#include <glib.h>

#include <cstdio>

#include "browser/browser_language.h"
#include "browser/browser_opening.h"
#include "browser/browser_state_app.h"
#include "common/fatal_stop.h"
#include "documents/doc_windows.h"
#include "documents/recent_app.h"
#include "local_host/local_host_app.h"
#include "main/app_config.h"
#include "main/app_windows.h"
#include "main/deep_links.h"
#include "main/desktop_settings.h"
#include "main/engine_wiring.h"
#include "main/global_shortcuts.h"
#include "main/handoff.h"
#include "main/launch_args.h"
#include "main/second_instance.h"
#include "main/selftest.h"
#include "main/shared.h"
#include "main/signin_route.h"
#include "main/startup.h"
#include "main/tray.h"
#include "main/tray_menu.h"
#include "main/updater.h"
#include "main/windows_submenu.h"
#include "offline/session_gate_app.h"
#include "platform/gobj.h"
#include "platform/startup_trace.h"
#include "platform/threads.h"
#include "winlist/open_windows.h"

namespace vb {
namespace {

using platform::App;

// One watch serves the whole process, because a report only means something next to the one before
// it. It is created on first use, which C++ makes safe from several threads at once.
SessionStateWatch& session_watch() {
  static SessionStateWatch watch;
  return watch;
}

std::optional<std::string> working_directory() {
  // GStr frees the string GLib allocated, so the text is copied into the result before it goes.
  GStr dir(g_get_current_dir());
  if (!dir || !*dir.get()) return std::nullopt;
  return std::string(dir.get());
}


void load_settings(App& app) {
  // The settings are loaded before the lock is taken, so the lock covers just the assignment. A
  // poisoned lock stops the program here.
  const Settings loaded = load_desktop_settings();
  try {
    app.state<Shared>().settings.with([&](Settings& s) { s = loaded; });
  } catch (const PoisonedLock&) {
    fatal_stop("settings lock");
  }
}

std::string choose_start_route(App& app, const std::vector<std::string>& args) {
  // Links the deep-link state already holds come before those from the arguments, and
  // first_deep_link gets them in that order. When it finds none, start_route falls back to
  // "/next/home".
  std::vector<std::string> candidates = app.state<DeepLinks>().current();
  for (auto& link : link_arguments(args)) candidates.push_back(std::move(link));
  return start_route(first_deep_link(candidates));
}

void start_subsystem_services(App& app) {
  connect_offline_hooks();
  connect_browser_hooks();
  // The local document host answers only for document windows on the local
  // route, and reaches the engine through its hooks. Hooks are filled before
  // the host starts, since its threads read them; the engine starts after it.
  local_host::local_host_hooks().is_doc_handle = [](App& a, const std::string& handle) {
    return docs::is_doc_handle(a, handle);
  };
  connect_engine_to_local_host();
  local_host::start_local_host(app);
  platform::trace_startup("setup: local host started");
  start_engine(app);
  platform::trace_startup("setup: engine started");
  // Every status refresh of the offline store renames the tray's documents
  // item; refreshes run on the main thread, after the tray is built.
  offline::offline_app_hooks().set_docs_sync_label = [](App& a, const std::string& status) {
    set_docs_sync_label(a, status);
  };
  // The worker starts last, once the sign-in hooks and the label hook above are in place; started
  // earlier, it could find them empty.
  offline::start_offline(app);
  platform::trace_startup("setup: offline worker started");
}

void start_background_work(App& app) {
  start_selftest_from_env(app);
  browser::start_lang_sync(app);
  winlist::start_window_list_poller(app);
  // When the settings lock cannot be used, documents are treated as not in tabs.
  const bool doc_tabs =
      app.state<Shared>().settings.try_with([](Settings& s) { return s.doc_tabs; }).value_or(false);
  docs::load_recent_documents(app, doc_tabs);
}

Status install_tray(App& app) {
  // The submenu hangs on an entry of the tray, so it is built only after the tray exists.
  if (auto st = create_tray(app); !st) return st;
  return build_windows_submenu(app);
}

// A shortcut another program holds leaves its tray item unchecked; the
// settings file keeps saying on.
void register_enabled_shortcuts(App& app) {
  install_global_shortcuts(app);
  // A copy is taken, so the settings lock is free again while shortcuts are registered and the
  // tray lock is used.
  const auto settings = app.state<Shared>().settings.try_with([](Settings& s) { return s; });
  if (!settings) return;
  // The item number is read under the tray lock and used after its release. Zero means there is no
  // such item, and then nothing is unchecked.
  auto uncheck = [&](std::int32_t TrayItems::*item) {
    auto handle = app.state<Shared>().tray.try_with([&](std::optional<TrayItems>& t) {
      return t ? (*t).*item : std::int32_t{0};
    });
    if (handle && *handle) tray_set_checked(*handle, false);
  };
  if (settings->quick_compose_shortcut && !register_shortcut(app, kQuickComposeAccelerator, true))
    uncheck(&TrayItems::shortcut);
  if (settings->quick_expense_shortcut && !register_shortcut(app, kQuickExpenseAccelerator, true))
    uncheck(&TrayItems::expense_shortcut);
}

void install_deep_links(App& app) {
  auto& links = app.state<DeepLinks>();
  for (const auto& scheme : links.schemes()) {
    // The first failure ends the registrations; the program runs on without
    // being the desktop's handler.
    if (auto st = links.register_scheme(scheme); !st) {
      std::fprintf(stderr, "[deep-link] %s\n", st.error().c_str());
      break;
    }
  }
  // The callback outlives this function, so it keeps a pointer to the application, which must live
  // as long as the listener. Listening starts even when a registration above failed.
  App* handle = &app;
  links.listen([handle](const std::string& event, const std::string& payload) {
    if (event == kDeepLinkEvent) handle_open_url(*handle, payload);
  });
}

}  // namespace

Status setup_app(App& app, const std::vector<std::string>& args) {
  platform::trace_startup("setup");
  load_settings(app);
  platform::trace_startup("setup: settings loaded");
  const bool autostart = launched_at_login(args);
  std::string route = choose_start_route(app, args);

  start_subsystem_services(app);
  // Asked only after the offline worker has been started. Without a session, "/next/mail" becomes
  // the sign-in page with "/mail" as the place to return to.
  if (!offline::session_ok(app)) route = signin_start_route(route);
  start_background_work(app);
  platform::trace_startup("setup: background work started");

  const std::vector<std::string> files = file_arguments(args, working_directory());
  // A launch at login or with documents builds the main window hidden; a plain launch shows it.
  const bool visible = !autostart && files.empty();
  if (!create_main_window(app, route, visible, [] { offline::begin_offline_checks(); }))
    return err("the main window could not be built");
  platform::trace_startup("setup: main window built");

  if (!files.empty()) hand_over_documents(app, files);
  // At login a browser window opens only when the browser's own setting asks for it.
  if (autostart && browser::current_settings(app).open_at_login) browser::window_op_when_ready(app);

  // One handler for the tray's menu and every window's menu bar.
  App* handle = &app;
  app.on_menu_event([handle](const std::string& id) { handle_menu_event(*handle, id); });
  if (auto st = install_tray(app); !st) return st;
  platform::trace_startup("setup: tray built");
  install_deep_links(app);
  platform::trace_startup("setup: deep links registered");
  // Must follow install_tray: unchecking a refused shortcut needs the item numbers that the tray
  // stored.
  register_enabled_shortcuts(app);
  platform::trace_startup("setup: shortcuts registered");
  start_update_loop(app);
  platform::trace_startup("setup: done");
  return {};
}

void connect_offline_hooks() {
  auto& hooks = offline::offline_app_hooks();
  hooks.go_signin_home = [](App& a) { go_signin_home(a); };
  hooks.note_session_state = [](App& a, bool signed_in) { note_session_state(a, signed_in); };
}

void go_signin_home(App& app) { navigate_main_window(app, signin_route("/home")); }

void note_session_state(App& app, bool signed_in) {
  // Repeated signed-out reports stop here, so one ended session moves the window once.
  if (!session_watch().note(signed_in)) return;
  App* handle = &app;
  // The report may come from the worker's thread, while window changes belong on the main thread.
  platform::post_to_main([handle] { go_signin_home(*handle); });
}

}  // namespace vb
