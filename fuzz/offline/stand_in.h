#pragma once
// The offline targets' stand-in service on the loopback interface: it
// answers each request with the next response the input gave, over real
// HTTP. A response of the input is a status line, header lines up to an
// empty line, then the body; the frame (length, closing) is the stand-in's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_support.h"

namespace vb::fuzz {

class StandIn {
 public:
  StandIn() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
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
inline std::string response_bytes(std::string_view part) {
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

}  // namespace vb::fuzz
