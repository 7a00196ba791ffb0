#include "main/handoff.h"

#include <cstdio>

namespace vb {

// Until the documents subsystem is part of the program, paths are named on
// standard error and dropped (open_file_when_ready takes them here).
void hand_over_documents(platform::App& /*app*/, const std::vector<std::string>& paths) {
  for (const auto& p : paths) std::fprintf(stderr, "[docs] not available in this build; not opening %s\n", p.c_str());
}

// Until the browser is part of the program, addresses are named on standard
// error and dropped (open_app_link and open_url_when_ready take them here).
void hand_over_browser_page(platform::App& /*app*/, const std::string& link) {
  std::fprintf(stderr, "[browser] not available in this build; not opening %s\n", link.c_str());
}

void hand_over_web_address(platform::App& /*app*/, const std::string& url) {
  std::fprintf(stderr, "[browser] not available in this build; not opening %s\n", url.c_str());
}

bool documents_available() { return false; }
bool browser_available() { return false; }

}  // namespace vb
