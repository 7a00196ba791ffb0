/*
 * Puts three requests to the service, turns the answers into values the sync worker can act on,
 * and works out the waits after failures. A request without an answer gives Unknown, not
 * SignedOut, so a lost connection does not read as a sign-out. A 503 counts as an answer in both
 * the health check and the replay, unlike other statuses from 500 up. The caller keeps the failure
 * count and passes it in.
 */
#include "offline/connectivity.h"

#include <algorithm>

namespace vb::offline {
namespace {

constexpr std::uint32_t kMaxShift = 5;
constexpr std::chrono::seconds kBackoffStep{15};
constexpr std::chrono::seconds kBackoffCap{300};

std::chrono::seconds backoff(std::uint32_t exponent) {
  // The exponent is capped before the shift, since a long run of failures would otherwise shift
  // past the width of int. At 4 the wait is 15 * 16 = 240 seconds; at 5 it would be 480 and is cut
  // to 300.
  return std::min(kBackoffStep * (1 << std::min(exponent, kMaxShift)), kBackoffCap);
}

}  // namespace

std::chrono::seconds check_backoff(std::uint32_t failures) {
  // Zero is handled apart because 0 - 1 would wrap in an unsigned count.
  return backoff(failures == 0 ? 0 : failures - 1);
}

// Starts one step higher than check_backoff: a first failure waits 30 seconds, not 15.
std::chrono::seconds send_backoff(std::uint32_t failures) { return backoff(failures); }

bool health_status_reachable(long status) { return status < 500 || status == 503; }

PolicyAnswer policy_from_response(long status, std::string_view body) {
  if (status == 401) return {SignIn::SignedOut, kDefaultGraceHours};
  if (status < 200 || status > 299) return {SignIn::Unknown, 0};
  PolicyAnswer answer{SignIn::SignedIn, kDefaultGraceHours};
  // With exceptions off, a broken body gives a discarded value, which is not an object and so
  // leaves the default grace.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return answer;
  const auto it = parsed.find("offline_grace_hours");
  if (it == parsed.end()) return answer;
  // Only whole, non-negative numbers count; 2.5 or "12" fall back to 24.
  if (it->is_number_unsigned()) {
    const auto hours = it->get<std::uint64_t>();
    // 0 gives 1 and 72 gives 24; the minimum is taken in 64 bits, before narrowing could cut a
    // large number.
    answer.grace_hours = hours == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(hours, 24));
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    const auto hours = it->get<std::int64_t>();
    answer.grace_hours = hours == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::int64_t>(hours, 24));
  }
  return answer;
}

bool probe_office_health(const std::string& origin, const SyncTimeouts& timeouts) {
  HttpRequest request;
  request.url = origin + "/v1/office/health";
  auto response = http_exchange(request, fixed_limit(timeouts.probe));
  return response && health_status_reachable(response->status);
}

PolicyAnswer fetch_offline_policy(const std::string& origin, const std::string& cookie_header,
                                  const SyncTimeouts& timeouts) {
  HttpRequest request;
  request.url = origin + "/v1/docs-ai/status";
  request.headers = {{"cookie", cookie_header}};
  auto response = http_exchange(request, fixed_limit(timeouts.status));
  if (!response) return {SignIn::Unknown, 0};
  return policy_from_response(response->status, response->body);
}

Result<nlohmann::json> replay_ai_request(const std::string& origin, const std::string& cookie_header,
                                         const nlohmann::json& body, const SyncTimeouts& timeouts) {
  HttpRequest request;
  request.method = "POST";
  request.url = origin + "/v1/docs-ai/run";
  request.headers = {{"cookie", cookie_header}, {"content-type", "application/json"}};
  // Invalid UTF-8 in the body is replaced, where the default handler would throw.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto response = http_exchange(request, fixed_limit(timeouts.replay));
  if (!response) return err(response.error());
  if (response->status >= 500 && response->status != 503) return err("HTTP " + std::to_string(response->status));
  auto answer = nlohmann::json::parse(response->body, nullptr, false);
  // A body that is not JSON becomes an empty object so that it can still carry the status.
  if (answer.is_discarded()) answer = nlohmann::json::object();
  if (answer.is_object()) answer["__status"] = response->status;
  return answer;
}

}  // namespace vb::offline
