// Process entry point: the self-test guard, then the application assembled
// from the framework's modules, the shared states and the hooks through which
// every other part of the program is reached, then the event loop.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "docs/docs_state.h"
#include "main/app_config.h"
#include "main/dispatcher.h"
#include "main/permissions.h"
#include "main/shared.h"
#include "main/startup.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/dirs.h"
#include "platform/window_state.h"

namespace {

std::string window_state_path() {
  auto config = vb::dirs::app_config();
  if (!config) return {};
  return *config + "/" + std::string(vb::platform::kWindowStateFile);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vb;

  // 1. A scripted self-test never hands off to a running instance.
  std::string guard_message;
  if (auto status = startup::selftest_guard(startup::system_guard_probe(), &guard_message)) {
    std::fputs(guard_message.c_str(), stderr);
    return *status;
  }

  // 2. The framework's modules, in order. A later launch hands its arguments
  //    and working directory to the running process and ends.
  platform::App app({.app_id = dirs::kAppId});
  app.on_second_instance([](std::vector<std::string> /*args*/, std::string /*cwd*/) {
    // on_second_instance (launch arguments and deep links) is installed here.
  });
  // Deep links: the module registers with the setup step; nothing to assemble yet.
  // Clipboard, dialogs and the system opener need no assembly (desktop_services.h).
  app.set_window_state(std::make_shared<platform::WindowStateStore>(
      window_state_path(), startup::keep_window_state, startup::window_state_deny_list()));
  app.manage(std::make_shared<platform::Autostart>(std::string(dirs::kAppId), "Velbora",
                                                   platform::executable_path(),
                                                   std::vector<std::string>{"--autostart"}));
  // Global shortcuts and the updater are assembled here once they exist.

  // 3. The shared states, for the life of the process.
  app.manage(std::make_shared<Shared>());
  app.manage(std::make_shared<Docs>());

  // 4. Hooks.
  app.register_scheme("vbprint", [](platform::SchemeRequest request) {
    // serve_print_protocol answers here once printing exists.
    request.fail("printing is not available");
  });
  app.on_ready([] {
    // setup_app (the setup step) runs here, once, on the main thread.
  });
  app.on_window_event([](const std::string& /*window*/, platform::WindowEvent& /*event*/) {
    // handle_window_event routes window events here.
  });
  app.set_command_check([](const ipc::Invocation& inv) {
    return command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
  });
  app.set_command_dispatcher(invoke_handler);

  // 5. The built-in application context, on a thread with a large stack.
  std::optional<Result<app_config::AppContext>> context;
  if (auto started = startup::run_with_big_stack(
          [&] { context.emplace(app_config::build_context(app_config::dist_page_set())); });
      !started) {
    startup::fatal_stop(started.error());
  }
  if (!context || !context->ok()) {
    std::fprintf(stderr, "the built-in application context failed during creation: %s\n",
                 context ? context->error().c_str() : "not built");
    return startup::kExitFatal;
  }

  // 6. The application, from the assembled parts and the context.
  app.set_asset_resolver(app_config::asset_resolver());
  app.manage(std::make_shared<app_config::AppContext>(std::move(context->value())));
  if (auto built = app.build(); !built) startup::fatal_stop("error while building Velbora: " + built.error());

  // 7. The event loop. When it ends, the engine process is told to stop.
  app.on_exit([] {
    // stop_engine is called here once the engine exists.
  });
  return app.run(argc, argv);
}
