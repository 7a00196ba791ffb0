#include "main/handoff.h"

#include <cstdio>

#include "documents/doc_open.h"
#include "offline/session_gate_app.h"

namespace vb {

// One session check for all of them, then each file in turn.
void hand_over_documents(platform::App& app, const std::vector<std::string>& paths) {
  docs::open_file_when_ready(app, paths);
}

// Until the browser is part of the program, its internal pages are named on
// standard error and dropped (open_app_link takes them here).
void hand_over_browser_page(platform::App& /*app*/, const std::string& link) {
  std::fprintf(stderr, "[browser] not available in this build; not opening %s\n", link.c_str());
}

void hand_over_web_address(platform::App& app, const std::string& url) {
  offline::browser_action_when_ready(app, url);
}

}  // namespace vb
