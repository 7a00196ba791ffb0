#pragma once
// Reading and writing one connection of the local document host: the
// request head and body with their limits, and the host's own responses.
// Plain POSIX sockets; every call blocks only its own connection's thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "local_host/http_request.h"
#include "local_host/http_response.h"
#include "platform/result.h"

namespace vb::local_host {

// Owns one socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// 0 clears the limit.
void set_read_timeout(int fd, std::chrono::seconds limit);
void set_no_delay(int fd);

struct HeadBytes {
  std::string head;
  std::string body_prefix;
};
// Reads until the end of the head. With a deadline, a head not complete by
// then fails with "timed out" however the bytes trickle in; with a deadline
// and a `watch` socket, a wait fails with "peer left" once the peer of
// `watch` has closed (the client of a proxied request).
Result<HeadBytes> read_head(int fd,
                            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                            int watch = -1);
Result<std::string> read_body(int fd, const Request& request);

Status write_all(int fd, std::string_view bytes);
Status write_response(int fd, int status, std::string_view content_type, const Headers& extra,
                      std::string_view body);
Status send_json(int fd, int status, const nlohmann::json& value);
Status json_error(int fd, int status, std::string_view code);
// An empty "text/plain" answer (the WOPI endpoints' failures).
Status send_empty(int fd, int status);

// 127.0.0.1 at `port`, with the Nagle delay off.
Result<Socket> connect_loopback(std::uint16_t port);

}  // namespace vb::local_host
