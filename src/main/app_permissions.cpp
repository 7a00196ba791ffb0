#include "main/app_permissions.h"

#include "nav/navigation_policy.h"

namespace vb {

using platform::PermissionAnswer;
using platform::PermissionKind;

PermissionAnswer decide_permission(const std::optional<std::string>& view_url, PermissionKind kind) {
  const bool on_app = view_url && nav::is_app_origin(std::string_view(*view_url));
  switch (kind) {
    case PermissionKind::Microphone:
    case PermissionKind::Camera:
    case PermissionKind::DisplayCapture:
      return on_app ? PermissionAnswer::Allow : PermissionAnswer::Deny;
    case PermissionKind::Notifications:
      return on_app ? PermissionAnswer::Allow : PermissionAnswer::Default;
    case PermissionKind::Geolocation:
    case PermissionKind::PointerLock:
    case PermissionKind::Other:
      break;
  }
  return PermissionAnswer::Default;
}

}  // namespace vb
