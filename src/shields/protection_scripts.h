#pragma once
// The page scripts every browser tab carries: fingerprint noise, the request
// counter and the DRM probe, in the order they are added to a tab view.

#include <vector>

#include "platform/app_types.h"

namespace vb::shields {

std::vector<platform::InitScript> protection_scripts();

}  // namespace vb::shields
