#pragma once
// The hooks of a tab view, which keep the tab's record in step with its page.

#include <string>

#include "platform/app.h"

namespace vb::browser {

platform::ViewHooks tab_view_hooks(platform::App& app, const std::string& window);

}  // namespace vb::browser
