#pragma once
// A framework application attached to the test desktop, with pages served
// from memory, a recording command dispatcher and helpers that wait on real
// events with a deadline.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"

namespace vbtest {

using nlohmann::json;

// Runs the main loop until `done` holds or the deadline passes.
bool pump_until(const std::function<bool()>& done, int seconds = 30);
// Runs whatever is ready now, without waiting.
void drain();

struct Harness {
  vb::platform::App* app = nullptr;
  std::map<std::string, vb::platform::Asset> pages;
  std::vector<vb::ipc::Invocation> calls;            // every dispatched call
  std::vector<vb::ipc::Reply> held;                  // "hold" calls, unanswered
  std::vector<std::pair<std::string, vb::platform::WindowEvent::Kind>> window_events;
  std::map<std::string, std::vector<vb::platform::LoadEvent>> loads;
  std::vector<std::string> keep_open;                // labels whose close is refused
  std::vector<vb::platform::SchemeRequest> slow_requests;
};

// The one application of the test process.
Harness& harness();

// Creates a window with one view on `url` and waits for its first load.
bool open_window(const std::string& label, const std::string& view, const std::string& url);

// Runs `body` as an async function in the view's page and waits for its value.
vb::Result<json> run_js(const std::string& view, const std::string& body);

vb::platform::ViewHooks recording_hooks();

}  // namespace vbtest
