#pragma once
// How application windows answer the web engine's permission requests: the
// service's own pages get the microphone, camera, screen and notifications
// without a prompt; every other page gets none of the devices, and the rest
// is left to the engine.

#include <optional>
#include <string>

#include "platform/app_types.h"

namespace vb {

// `view_url`: the URL the requesting web view shows (not the requesting
// frame's), nothing when it cannot be read.
platform::PermissionAnswer decide_permission(const std::optional<std::string>& view_url,
                                             platform::PermissionKind kind);

}  // namespace vb
