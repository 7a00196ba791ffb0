#include "main/handoff.h"


#include "browser/browser_opening.h"
#include "documents/doc_open.h"
#include "offline/session_gate_app.h"

namespace vb {

// One session check for all of them, then each file in turn.
void hand_over_documents(platform::App& app, const std::vector<std::string>& paths) {
  docs::open_file_when_ready(app, paths);
}

void hand_over_browser_page(platform::App& app, const std::string& link) { browser::open_app_link(app, link); }

void hand_over_web_address(platform::App& app, const std::string& url) {
  offline::browser_action_when_ready(app, url);
}

}  // namespace vb
