// Any text given to the link rules either yields nothing or a route that
// stays inside the service's web application.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"
#include "nav/link_resolution.h"
#include "nav/navigation_policy.h"
#include "nav_route_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto route = vb::nav::resolve_link(text); route && !vb::fuzz::route_is_contained(*route))
    vb::fuzz::fail("route outside /next", *route);
  (void)vb::nav::classify_navigation(text);
  (void)vb::nav::is_app_origin(text);
  return 0;
}
