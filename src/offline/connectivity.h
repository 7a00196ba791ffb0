#pragma once
// The worker's view of the service: is it reachable, is the user signed in
// and for how long may documents stay open without it, and the replay of an
// assistant request queued while it could not be reached.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "offline/sync_http.h"
#include "platform/result.h"

namespace vb::offline {

inline constexpr std::chrono::seconds kPassPause{3};
inline constexpr std::chrono::seconds kOnlineRecheck{60};
inline constexpr std::chrono::seconds kProbeTimeout{8};
inline constexpr std::chrono::seconds kStatusTimeout{10};
inline constexpr std::chrono::seconds kReplayTimeout{150};
inline constexpr std::uint32_t kDefaultGraceHours = 24;
inline constexpr std::int64_t kHourMs = 3'600'000;

// After an unreachable check: 15, 30, 60, 120, 240, then 300 seconds
// (`failures` already counts this check).
std::chrono::seconds check_backoff(std::uint32_t failures);
// After a pass whose sending failed (`failures` already counts it).
std::chrono::seconds send_backoff(std::uint32_t failures);

// A health answer below 500, or exactly 503, means the service is there.
bool health_status_reachable(long status);

enum class SignIn { Unknown, SignedIn, SignedOut };

struct PolicyAnswer {
  SignIn sign_in = SignIn::Unknown;
  std::uint32_t grace_hours = kDefaultGraceHours;  // meaningful when known
};

// The status request's answer by HTTP status and body.
PolicyAnswer policy_from_response(long status, std::string_view body);

// How long each of the worker's requests may take. Tests shorten them.
struct SyncTimeouts {
  std::chrono::milliseconds probe = kProbeTimeout;
  std::chrono::milliseconds status = kStatusTimeout;
  std::chrono::milliseconds replay = kReplayTimeout;
  // Document transfers: bounded only by a stall, however long they take.
  RequestLimits transfer = transfer_limits();
};

bool probe_office_health(const std::string& origin, const SyncTimeouts& timeouts);
PolicyAnswer fetch_offline_policy(const std::string& origin, const std::string& cookie_header,
                                  const SyncTimeouts& timeouts);
// The service's answer (with "__status" added to an object), or an error
// text: the transport's, or "HTTP {status}" for a server error other than 503.
Result<nlohmann::json> replay_ai_request(const std::string& origin, const std::string& cookie_header,
                                         const nlohmann::json& body, const SyncTimeouts& timeouts);

}  // namespace vb::offline
