/*
 * Turns the outcome of a check into new field values and reads the gate from them. apply_check
 * leaves the secret store alone and returns the change for its caller to carry out; it schedules
 * checks by the steady clock and sets the grace end by the wall clock.
 */
#include "offline/signin_grace.h"

namespace vb::offline {

std::shared_ptr<SyncClock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

RecordChange apply_check(OfflineFields& fields, const CheckOutcome& check, const SyncClock& clock) {
  const auto now = clock.steady_now();
  fields.online = check.reachable ? 1 : 2;
  if (check.reachable) {
    fields.failures = 0;
    fields.next_check = now + kOnlineRecheck;
  } else {
    // Stops at the maximum, since wrapping to 0 would make a long outage look like none.
    if (fields.failures < UINT32_MAX) ++fields.failures;
    fields.next_check = now + check_backoff(fields.failures);
  }
  switch (check.policy.sign_in) {
    case SignIn::Unknown:
      // The earlier sign-in status and grace end stay in force.
      return {};
    case SignIn::SignedIn: {
      fields.signed_in = 1;
      fields.grace_hours = check.policy.grace_hours;
      const std::int64_t end = clock.now_ms() + static_cast<std::int64_t>(fields.grace_hours) * kHourMs;
      fields.grace_until = end;
      return {RecordChange::Kind::Write, end};
    }
    case SignIn::SignedOut:
      fields.signed_in = 0;
      fields.grace_hours = kDefaultGraceHours;
      fields.grace_until.reset();
      return {RecordChange::Kind::Delete, 0};
  }
  return {};
}

bool session_open(const OfflineFields& fields, std::int64_t now_ms) {
  if (fields.signed_in == 1) return true;
  if (fields.signed_in == 0) return false;
  return fields.grace_until && now_ms < *fields.grace_until;
}

}  // namespace vb::offline
