#pragma once
// What the document pages and the tray are told about the offline store:
// the session answer, the status text, and the refresh that sends both.

#include <string>

#include <nlohmann/json.hpp>

#include "offline/offline_state.h"

namespace vb::offline {

// "Syncing…", "All synced", "1 change waiting to sync", "{n} changes waiting to sync".
std::string pending_text(const OfflineFields& fields);
// pending_text under the lock; "All synced" without a state or lock.
std::string sync_status_text(const OfflinePtr& state);

nlohmann::json session_info(const OfflinePtr& state);
// Has the worker check the service at its next pass.
void request_session_check(const OfflinePtr& state);

// Posts one main-thread task that sends the session answer to every document
// window and updates the tray's documents item. Call it without holding the
// state's lock.
void notify_sync_change(const OfflinePtr& state);

}  // namespace vb::offline
