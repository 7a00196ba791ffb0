#pragma once
// Desktop notifications through the freedesktop notification service on the
// session bus. A notification with a click action gets a thread of its own
// that waits for the click, and at most kMaxWaitingNotifications wait at once
// (more are shown without the action); the others are sent by a small fixed
// set of threads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/app.h"
#include "platform/result.h"

namespace vb {

inline constexpr unsigned kMaxWaitingNotifications = 32;

// Runs at most once, on the notification's thread, when the user clicks the
// notification; dropped unrun otherwise. It must not touch windows itself:
// post a main-thread task.
using ClickAction = std::function<void(platform::App&)>;

// Any thread; never waits for the notification service. The error is a
// failure to start a thread for it, or too many notifications already waiting
// to be sent; nothing is shown then (callers may ignore it).
Status show_notification(platform::App& app, const std::string& title, const std::string& body,
                         ClickAction click = {});

// The number of notifications now holding a waiting slot.
unsigned live_notifications();

}  // namespace vb
