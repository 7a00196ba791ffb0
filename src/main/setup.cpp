#include "main/setup.h"

#include <glib.h>

#include <cstdio>

#include "main/app_config.h"
#include "main/app_windows.h"
#include "main/deep_links.h"
#include "main/desktop_settings.h"
#include "main/handoff.h"
#include "main/launch_args.h"
#include "main/second_instance.h"
#include "main/shared.h"
#include "main/signin_route.h"
#include "main/startup.h"
#include "offline/session_gate_app.h"
#include "platform/gobj.h"
#include "platform/threads.h"

namespace vb {
namespace {

using platform::App;

SessionStateWatch& session_watch() {
  static SessionStateWatch watch;
  return watch;
}

std::optional<std::string> working_directory() {
  GStr dir(g_get_current_dir());
  if (!dir || !*dir.get()) return std::nullopt;
  return std::string(dir.get());
}


void load_settings(App& app) {
  const Settings loaded = load_desktop_settings();
  try {
    app.state<Shared>().settings.with([&](Settings& s) { s = loaded; });
  } catch (const PoisonedLock&) {
    startup::fatal_stop("settings lock");
  }
}

std::string choose_start_route(App& app, const std::vector<std::string>& args) {
  std::vector<std::string> candidates = app.state<DeepLinks>().current();
  for (auto& link : link_arguments(args)) candidates.push_back(std::move(link));
  return start_route(first_deep_link(candidates));
}

void start_subsystem_services(App& app) {
  // start_local_host and init_engine (the local document host and the
  // engine) start here, before the offline worker, once they exist.
  offline::start_offline(app);
}

void start_background_work(App& /*app*/) {
  // start_selftest_from_env, start_lang_sync, start_window_list_poller and
  // load_recent_documents (with the doc_tabs setting) start here, in that
  // order, once they exist.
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
  App* handle = &app;
  links.listen([handle](const std::string& event, const std::string& payload) {
    if (event == kDeepLinkEvent) handle_open_url(*handle, payload);
  });
}

}  // namespace

Status setup_app(App& app, const std::vector<std::string>& args) {
  load_settings(app);
  const bool autostart = launched_at_login(args);
  std::string route = choose_start_route(app, args);

  start_subsystem_services(app);
  if (!offline::session_ok(app)) route = signin_start_route(route);
  start_background_work(app);

  const std::vector<std::string> files = file_arguments(args, working_directory());
  const bool visible = !autostart && files.empty();
  if (!create_main_window(app, route, visible)) return err("the main window could not be built");

  if (!files.empty()) hand_over_documents(app, files);
  if (autostart) {
    // current_settings().open_at_login decides here whether window_op_when_ready
    // shows the browser, once the browser exists.
  }

  // handle_menu_event, the tray (Start at login, the shortcut items, Restart
  // to update, the documents status, the open-windows submenu) and its
  // TrayItems in Shared are installed here once the tray exists.

  install_deep_links(app);

  // The global shortcuts enabled in the settings ("CommandOrControl+Alt+N",
  // "CommandOrControl+Shift+E") are registered here once shortcuts exist, and
  // run_update_loop is started as a task once the updater exists.
  return {};
}

void go_signin_home(App& app) { navigate_main_window(app, signin_route("/home")); }

void note_session_state(App& app, bool signed_in) {
  if (!session_watch().note(signed_in)) return;
  App* handle = &app;
  platform::post_to_main([handle] { go_signin_home(*handle); });
}

}  // namespace vb
