#include "documents/assistant_panel.h"

#include <string_view>

namespace vb::embedded {
std::string_view doc_assistant_rules_js();
std::string_view doc_assistant_js();
}  // namespace vb::embedded

namespace vb::docs {

std::string assistant_panel_script() {
  // Its own scope: the panel's names never meet the page script's.
  std::string text = "var LumoAssistant = (function () {\n";
  text += embedded::doc_assistant_rules_js();
  text += embedded::doc_assistant_js();
  text += "\nreturn LumoAssistant;\n})();\n";
  return text;
}

}  // namespace vb::docs
