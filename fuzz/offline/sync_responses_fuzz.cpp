// What the service answers the offline worker: the status (sign-in and
// grace hours), the health probe, the replayed assistant request, and the
// WOPI exchanges of an upload and a download. A stand-in on the loopback
// interface answers each request with the next response of the input, over
// real HTTP, so the transport's header and body handling is reached too.
//
// Input: responses separated by a line "--"; in each, the first line is the
// status, then header lines up to an empty line, then the body.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "fuzz_support.h"
#include "offline/connectivity.h"
#include "offline/offline_upload.h"
#include "offline/sync_http.h"
#include "stand_in.h"

namespace {

using vb::fuzz::fail;
namespace offline = vb::offline;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vb::fuzz::StandIn stand_in;
  const std::string_view text = vb::fuzz::as_text(data, size);
  const auto parts = vb::fuzz::split(text, "\n--\n", 8);
  std::vector<std::string> responses;
  for (std::size_t i = 0; i < 10; ++i) responses.push_back(vb::fuzz::response_bytes(parts[i % parts.size()]));
  stand_in.answer_with(responses);

  {  // The status answer, read directly as well.
    const auto first = vb::fuzz::split(parts[0], "\n", 2);
    const long status = std::strtol(std::string(first[0]).c_str(), nullptr, 10);
    const auto policy = offline::policy_from_response(status, first.size() > 1 ? first[1] : std::string_view());
    if (policy.sign_in == offline::SignIn::SignedIn && (policy.grace_hours < 1 || policy.grace_hours > 24))
      fail("grace hours out of range", text);
  }

  const std::string& origin = stand_in.origin();
  offline::SyncTimeouts timeouts;
  timeouts.probe = timeouts.status = timeouts.replay = std::chrono::seconds(20);
  const auto policy = offline::fetch_offline_policy(origin, "session=s", timeouts);
  if (policy.sign_in == offline::SignIn::SignedIn && (policy.grace_hours < 1 || policy.grace_hours > 24))
    fail("grace hours out of range", text);
  (void)offline::probe_office_health(origin, timeouts);
  (void)offline::replay_ai_request(origin, "session=s", nlohmann::json{{"q", "x"}}, timeouts);

  offline::TransferTarget target;
  target.origin = origin;
  target.limits.total = std::chrono::seconds(20);
  const std::vector<std::uint8_t> doc = {'d', 'o', 'c'};
  const auto outcome = offline::upload_offline_edit(target, doc, "file-1", "session=s", size & 1, "v1");
  if (outcome.kind == offline::UploadOutcome::Kind::NewVersion && !offline::is_plain_header_value(outcome.text))
    fail("a version that is no plain header value", outcome.text);
  if (auto copy = offline::download_server_copy(target, "session=s", "file-1");
      copy && !offline::is_plain_header_value(copy->version))
    fail("a version that is no plain header value", copy->version);
  (void)offline::upload_copy(target, "session=s", "name.docx", doc);
  return 0;
}
