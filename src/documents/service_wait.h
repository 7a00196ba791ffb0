#pragma once
// Waiting for the service before a document window loads its document page:
// one thread per waiting window probes the service's health, and the wait
// page is told when the next try comes. Also the engine's status changes,
// which move windows off the wait for the Offline Editing Pack.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/app.h"

namespace vb::docs {

// Starts the waiting thread of the window; returns at once. The thread ends
// once the service answered or the window's record is gone.
void start_service_wait(platform::App& app, const std::string& label);

// How many waiting threads are running (they end by themselves).
int service_waits_running();

// GET "/v1/office/health" on the service's origin, at most 10 seconds: the
// HTTP status of any answer, nothing when there was none.
std::optional<long> office_health_probe();

// Any thread: the engine or the pack changed.
void on_engine_status(platform::App& app);

// The waiting thread's pause; tests put in one that does not wait through
// the real back-off.
using WaitSleep = std::function<void(std::chrono::milliseconds)>;
void set_wait_sleep(WaitSleep sleep);

}  // namespace vb::docs
