// Any text given to the link rules either yields nothing or a route that
// stays inside the service's web application.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nav/link_resolution.h"
#include "nav/navigation_policy.h"

namespace {

bool route_is_contained(std::string_view r) {
  if (r.substr(0, 6) != "/next/") return false;
  // The query is form-encoded and may hold dots; the path may not climb.
  const std::string_view path = r.substr(0, r.find('?'));
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos ||
      r.find('\\') != std::string_view::npos || r.find('#') != std::string_view::npos)
    return false;
  for (char c : r)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto route = vb::nav::resolve_link(text); route && !route_is_contained(*route)) std::abort();
  (void)vb::nav::classify_navigation(text);
  (void)vb::nav::is_app_origin(text);
  return 0;
}
