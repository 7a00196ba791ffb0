#pragma once
// The sign-in grace period: how a connectivity check changes the offline
// state, and whether a signed-in session may be assumed right now. Time
// comes from a clock object so that the rules can be followed through days
// of back-off and grace without waiting for them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "offline/connectivity.h"
#include "offline/offline_state.h"

namespace vb::offline {

class SyncClock {
 public:
  virtual ~SyncClock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::int64_t now_ms() const = 0;  // since the Unix epoch
};

class SystemClock final : public SyncClock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t now_ms() const override { return offline::now_ms(); }
};

std::shared_ptr<SyncClock> system_clock();

// What one check found out.
struct CheckOutcome {
  bool reachable = false;
  PolicyAnswer policy;  // Unknown when unreachable or not asked
};

// What the secret store's session record has to follow.
struct RecordChange {
  enum class Kind { None, Write, Delete } kind = Kind::None;
  std::int64_t grace_end_ms = 0;
};

// Applies a check to the fields (under the state's lock): `online`,
// `failures` and `next_check` always, `signed_in`, `grace_hours` and
// `grace_until` only for a known sign-in status.
RecordChange apply_check(OfflineFields& fields, const CheckOutcome& check, const SyncClock& clock);

// The session gate on locked fields: signed in, or not known and still
// inside the grace period; never while signed out.
bool session_open(const OfflineFields& fields, std::int64_t now_ms);

}  // namespace vb::offline
