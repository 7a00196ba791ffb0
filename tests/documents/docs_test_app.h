#pragma once
// The application of an in-process document test on the test desktop: the
// real command table and window events, the documents' state, under the
// test program's own application id.
#include <memory>
#include <string>
#include <vector>

#include "documents/docs_state.h"
#include "main/app_commands.h"
#include "main/app_config.h"
#include "main/shared.h"
#include "main/window_events.h"
#include "platform/app.h"
#include "platform/autostart.h"
#include "platform/threads.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"

namespace vb::docs {

inline platform::App& make_docs_test_app(const std::string& app_id) {
  auto* a = new platform::App({.app_id = app_id});
  a->attach();
  platform::mark_main_thread();
  a->set_asset_resolver(app_config::asset_resolver());
  a->manage(std::make_shared<Shared>());
  a->manage(std::make_shared<Docs>());
  a->manage(std::make_shared<platform::Autostart>(app_id, "Velbora", "/usr/bin/velbora",
                                                  std::vector<std::string>{"--autostart"}));
  a->set_command_check([](const ipc::Invocation& inv) {
    return command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url);
  });
  a->set_command_dispatcher(invoke_handler);
  a->on_window_event([a](const std::string& window, platform::WindowEvent& event) {
    handle_window_event(*a, window, event);
  });
  set_async_runner([](std::function<void()> f) { platform::spawn_task(std::move(f)); });
  install_app_commands(*a);
  return *a;
}

}  // namespace vb::docs
