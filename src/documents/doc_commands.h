#pragma once
// The document page's commands and the native side's calls into the page.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace vb::docs {

// Hands the message to the page global __LUMODOC__ of the document view;
// nothing when the view is gone or the page has no such global. Any thread.
void send_doc_cmd(platform::App& app, const std::string& label, const nlohmann::json& message);
void send_notice(platform::App& app, const std::string& label, const std::string& level,
                 const std::string& text);

// Plugs the bodies of the document commands into the dispatcher. Before the
// loop runs.
void install_doc_commands(platform::App& app);

// The session description to every document window, with the sync note in
// the title of offline-copy windows. Main thread.
void broadcast_session(platform::App& app);
// The service's version replaced the offline copy at `copy_path`: the window
// showing it reloads. Main thread.
void keep_server_version_task(platform::App& app, const std::string& copy_path);

}  // namespace vb::docs
