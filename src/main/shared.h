#pragma once
// The application state that lives for the whole process: created once at
// start-up, registered with the application before the event loop starts and
// reached from any thread through it. Each lock is held for one short read or
// change, never across a network request and never with another one held.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/desktop_settings.h"
#include "platform/guarded.h"


namespace vb {

// The release that was found and downloaded and waits to be installed.
struct PendingUpdate {
  std::string version;
  std::vector<std::uint8_t> package;
  // Where it came from and its signature: the install checks the bytes again.
  std::string url;
  std::string signature;
};

// The tray menu items whose check mark, text or enabled state changes while
// the program runs: their numbers in the tray's served menu. Main thread only.
struct TrayItems {
  std::int32_t autostart = 0;
  std::int32_t shortcut = 0;
  std::int32_t expense_shortcut = 0;
  std::int32_t install_update = 0;
  std::int32_t docs_sync = 0;
};

struct Shared {
  Guarded<std::optional<PendingUpdate>> update;
  Guarded<std::optional<TrayItems>> tray;
  Guarded<Settings> settings;
  Guarded<std::optional<std::chrono::steady_clock::time_point>> lumo_request;
  std::atomic<std::uint32_t> badge_chat{0};
  std::atomic<std::uint32_t> badge_mail{0};
  std::atomic<std::uint32_t> viewer_seq{0};
};

}  // namespace vb
