// Process entry point: the self-test guard, then the application assembled
// from the framework's modules, the shared states and the hooks through which
// every other part of the program is reached, then the event loop.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "browser/chrome_ops.h"
#include "common/fatal_stop.h"
#include "common/http_client.h"
#include "common/log.h"
#include "documents/doc_saving.h"
#include "documents/docs_state.h"
#include "engine/engine_app.h"
#include "engine/engine_state.h"
#include "main/app_commands.h"
#include "main/app_config.h"
#include "main/deep_links.h"
#include "main/documents_wiring.h"
#include "main/engine_wiring.h"
#include "main/second_instance.h"
#include "main/setup.h"
#include "main/shared.h"
#include "main/startup.h"
#include "main/updater.h"
#include "main/window_events.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/dirs.h"
#include "platform/startup_trace.h"
#include "platform/threads.h"
#include "platform/window_state.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"
#include "winlist/open_windows.h"

namespace {

std::string window_state_path() {
  auto config = vb::dirs::app_config();
  if (!config) return {};
  return *config + "/" + std::string(vb::platform::kWindowStateFile);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vb;
  platform::trace_startup("main");

  // 1. A scripted self-test never hands off to a running instance.
  std::string guard_message;
  if (auto status = startup::selftest_guard(startup::system_guard_probe(), &guard_message)) {
    std::fputs(guard_message.c_str(), stderr);
    return *status;
  }

  // libcurl's global state is set up once, before any thread can use it.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // 2. The framework's modules, in order. A later launch hands its arguments
  //    and working directory to the running process and ends.
  const std::vector<std::string> args(argv, argv + argc);
  platform::App app({.app_id = dirs::kAppId});
  // A later launch goes no further than handing its arguments over (a
  // failure to register is reported when the application is built, below).
  if (app.build().ok() && app.is_remote()) return app.run(argc, argv);
  platform::trace_startup("registered on the session bus");
  platform::watch_main_loop_while_starting(20);
  platform::App* handle = &app;
  app.on_second_instance([handle](std::vector<std::string> later_args, std::string cwd) {
    on_second_instance(*handle, later_args, cwd);
  });
  // Deep links: this launch's own link is known from here on; the setup step
  // registers the schemes with the desktop and listens for later ones.
  auto deep_links = std::make_shared<DeepLinks>(DeepLinks::schemes_from_settings(app_config::module_settings()),
                                                platform::executable_path());
  deep_links->observe(args);
  app.manage(deep_links);
  // Clipboard, dialogs and the system opener need no assembly (desktop_services.h).
  app.set_window_state(std::make_shared<platform::WindowStateStore>(
      window_state_path(), startup::keep_window_state, startup::window_state_deny_list()));
  app.manage(std::make_shared<platform::Autostart>(std::string(dirs::kAppId), "Velbora",
                                                   platform::executable_path(),
                                                   std::vector<std::string>{"--autostart"}));
  // Global shortcuts get their handler in the setup step, before the first
  // registration; the updater is connected to the tray and notifications here.
  install_updater(app);

  // 3. The shared states, for the life of the process.
  app.manage(std::make_shared<Shared>());
  app.manage(std::make_shared<Docs>());

  // 4. Hooks.
  app.register_scheme("vbprint",
                      [handle](platform::SchemeRequest request) { docs::serve_print_protocol(*handle, std::move(request)); });
  app.on_ready([handle, args] {
    if (auto st = setup_app(*handle, args); !st) fatal_stop("setup failed: " + st.error());
  });
  app.on_window_event([handle](const std::string& window, platform::WindowEvent& event) {
    handle_window_event(*handle, window, event);
  });
  install_app_commands(app);
  install_documents(app);
  install_engine(app);
  browser::install_browser_commands(app);
  winlist::install_open_windows(app);
  set_async_runner([](std::function<void()> f) { platform::spawn_task(std::move(f)); });
  app.set_command_check([](const ipc::Invocation& inv) {
    return command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
  });
  app.set_command_dispatcher(invoke_handler);

  // 5. The built-in application context, on a thread with a large stack.
  std::optional<Result<app_config::AppContext>> context;
  if (auto started = startup::run_with_big_stack(
          [&] { context.emplace(app_config::build_context(app_config::dist_page_set())); });
      !started) {
    fatal_stop(started.error());
  }
  if (!context || !context->ok()) {
    std::fprintf(stderr, "the built-in application context failed during creation: %s\n",
                 context ? context->error().c_str() : "not built");
    return kExitFatal;
  }

  platform::trace_startup("context built");
  // 6. The application, from the assembled parts and the context.
  app.set_asset_resolver(app_config::asset_resolver());
  app.manage(std::make_shared<app_config::AppContext>(std::move(context->value())));
  const app_config::WindowIcon& icon = app.state<app_config::AppContext>().window_icon;
  app.set_default_window_icon(static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba);
  if (auto built = app.build(); !built) fatal_stop("error while building Velbora: " + built.error());

  // 7. The event loop. When it ends, the engine process is told to stop.
  app.on_exit([] {
    if (auto engine = engine::engine_slot()) engine::stop_engine(*engine);
  });
  platform::trace_startup("event loop");
  const int status = app.run(argc, argv);
  // Background threads are never joined (a sync pass or a download may be
  // mid-request): their transfers are stopped and, for a few seconds at most,
  // waited for; then the process ends here rather than run the libraries'
  // exit handlers underneath a worker, which tore down TLS state it was using.
  if (!http_quit()) log_line("quit", "network transfers still running at exit");
  std::fflush(nullptr);
  std::_Exit(status);
}
