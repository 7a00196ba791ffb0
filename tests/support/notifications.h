#pragma once
// The test desktop's notification server: what was shown (one JSON object
// per Notify call, from $VB_TEST_NOTIFY_LOG: app_name, replaces_id,
// app_icon, summary, body, actions, hints, expire_timeout, id) and the
// user's side (clicking an action, the server closing a notification).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace vb::test {

// Every notification shown so far, oldest first.
std::vector<nlohmann::json> notifications_shown();

// The first shown notification that `match` accepts, waiting up to
// `timeout` while the main context runs.
std::optional<nlohmann::json> wait_for_notification(
    const std::function<bool(const nlohmann::json&)>& match,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The user clicks action `key` of notification `id`: the server emits
// ActionInvoked(id, key) and then NotificationClosed(id, 2). Fails when the
// notification is not open or has no such action.
vb::Status click_notification(std::uint32_t id, const std::string& key = "default");

// The server closes notification `id` (reason 1 expired, 2 dismissed).
vb::Status close_notification(std::uint32_t id, std::uint32_t reason = 2);

// The capabilities GetCapabilities answers from now on.
vb::Status set_notification_capabilities(const std::vector<std::string>& caps);

}  // namespace vb::test
