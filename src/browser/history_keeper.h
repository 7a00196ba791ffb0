#pragma once
// The history and session keeper: waits for the history key, loads the
// stored history, then saves history and session whenever they changed.

#include <thread>

#include "browser/browser_state.h"

namespace vb::browser {

// The keeper's body; returns only after `stop_keeper`.
void history_worker(const BrowserPtr& b);

// Starts the keeper on a thread of its own. The program detaches it.
std::thread start_history_keeper(BrowserPtr b);

}  // namespace vb::browser
