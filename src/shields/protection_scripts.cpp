#include "shields/protection_scripts.h"

#include <string>
#include <string_view>

namespace vb::embedded {
std::string_view fingerprint_noise_js();
std::string_view request_counter_js();
std::string_view drm_probe_js();
}  // namespace vb::embedded

namespace vb::shields {

std::vector<platform::InitScript> protection_scripts() {
  using platform::ScriptFrames;
  // The request counter watches the page as a whole, so it stays out of
  // frames; the other two must cover every frame a page can read from.
  static const std::vector<platform::InitScript> scripts{
      {std::string(embedded::fingerprint_noise_js()), ScriptFrames::All},
      {std::string(embedded::request_counter_js()), ScriptFrames::TopOnly},
      {std::string(embedded::drm_probe_js()), ScriptFrames::All},
  };
  return scripts;
}

}  // namespace vb::shields
