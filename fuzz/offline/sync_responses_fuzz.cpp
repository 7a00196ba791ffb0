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

namespace {

using vb::fuzz::fail;
namespace offline = vb::offline;

class StandIn {
 public:
  StandIn() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    origin_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    std::thread([this] { serve(); }).detach();
  }
  const std::string& origin() const { return origin_; }
  void answer_with(std::vector<std::string> responses) {
    std::lock_guard lock(mutex_);
    responses_.assign(responses.begin(), responses.end());
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[65536];
      std::size_t need = std::string::npos;
      for (;;) {
        const auto end = request.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          need = end + 4 + content_length(request.substr(0, end));
        }
        if (need != std::string::npos && request.size() >= need) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string response = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
      {
        std::lock_guard lock(mutex_);
        if (!responses_.empty()) {
          response = std::move(responses_.front());
          responses_.pop_front();
        }
      }
      for (std::size_t sent = 0; sent < response.size();) {
        const ssize_t n = ::send(c, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }
  static std::size_t content_length(const std::string& head) {
    std::string lower = head;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 17, nullptr, 10);
  }

  int listener_ = -1;
  std::string origin_;
  std::mutex mutex_;
  std::deque<std::string> responses_;
};

// One response of the input as HTTP/1.1 bytes; the frame (status line,
// length, closing) is the stand-in's, the rest the input's.
std::string response_bytes(std::string_view part) {
  const auto lines = vb::fuzz::split(part, "\n", 2);
  long status = std::strtol(std::string(lines[0]).c_str(), nullptr, 10);
  if (status < 100 || status > 599) status = 200;
  std::string_view rest = lines.size() > 1 ? lines[1] : std::string_view();
  const auto head_body = vb::fuzz::split(rest, "\n\n", 2);
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  std::string_view body;
  if (head_body.size() == 2) {
    for (auto line : vb::fuzz::split(head_body[0], "\n", 32)) {
      // Framing stays the stand-in's: a header of the input cannot make
      // the client wait for bytes that never come.
      std::string lower(line);
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower.rfind("content-length", 0) == 0 || lower.rfind("transfer-encoding", 0) == 0 ||
          line.find('\r') != std::string_view::npos || line.find(':') == std::string_view::npos)
        continue;
      head.append(line).append("\r\n");
    }
    body = head_body[1];
  } else {
    body = rest;
  }
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return head.append(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static StandIn stand_in;
  const std::string_view text = vb::fuzz::as_text(data, size);
  const auto parts = vb::fuzz::split(text, "\n--\n", 8);
  std::vector<std::string> responses;
  for (std::size_t i = 0; i < 10; ++i) responses.push_back(response_bytes(parts[i % parts.size()]));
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
