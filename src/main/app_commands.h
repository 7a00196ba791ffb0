#pragma once
// The bodies of the commands through which the service's pages in the main
// and quick windows reach the desktop, and of the secret-store commands.
// Plugged into the dispatcher during start-up, before any page can call.

#include "platform/app.h"

namespace vb {

void install_app_commands(platform::App& app);

}  // namespace vb
