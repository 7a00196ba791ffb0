#pragma once
// The assistant side panel of document windows: its script, which the
// document-window script carries inside it.

#include <string>

namespace vb::docs {

// Defines `LumoAssistant` in the document-window script's scope.
std::string assistant_panel_script();

}  // namespace vb::docs
