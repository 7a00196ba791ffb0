#pragma once
// A slow uplink to the stand-in: a TCP relay on 127.0.0.1 that passes the
// first bytes of each connection at once (the TLS handshake and small
// requests) and then reads from the client no faster than the rate given,
// with a small receive buffer so the client cannot push far ahead. Answers
// come back at full speed. A rate of zero stalls the uplink after the free
// bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/stand_in.h"

namespace vb::test {

class SlowUplink {
 public:
  SlowUplink(std::size_t bytes_per_second, std::size_t free_bytes) : rate_(bytes_per_second), free_(free_bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Before listening, so accepted sockets advertise a small window in
    // segments of an ordinary network's size (loopback's are 64 KiB, larger
    // than any small window).
    const int small = 4096, segment = 1400;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(listener_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "relay: cannot listen";
      return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { serve(); });
  }
  ~SlowUplink() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : relays_) t.join();
    ::close(listener_);
  }
  // The service's origin through this link.
  std::string origin() const { return StandIn::origin() + ":" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      relays_.emplace_back([this, client] { relay(client); });
    }
  }

  static bool write_all(int fd, const char* data, ssize_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, data, static_cast<std::size_t>(n));
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  }

  void relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(443);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pump(client, server);
    ::close(server);
    ::close(client);
  }

  void pump(int client, int server) {
    using clock = std::chrono::steady_clock;
    constexpr auto kTick = std::chrono::milliseconds(100);
    char buf[65536];
    std::size_t free_left = free_;
    std::size_t budget = 0;
    auto next_tick = clock::now();
    while (!stop_) {
      if (free_left == 0 && clock::now() >= next_tick) {
        budget = rate_ / 10;
        next_tick = clock::now() + kTick;
      }
      const std::size_t allowed = free_left > 0 ? free_left : budget;
      pollfd p[2] = {{client, static_cast<short>(allowed > 0 ? POLLIN : 0), 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 20) < 0) return;
      if (allowed == 0 && (p[0].revents & (POLLHUP | POLLERR))) return;
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(server, buf, sizeof buf);
        if (n <= 0 || !write_all(client, buf, n)) return;
      }
      if (allowed > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::read(client, buf, std::min(allowed, sizeof buf));
        if (n <= 0 || !write_all(server, buf, n)) return;
        auto& left = free_left > 0 ? free_left : budget;
        left -= static_cast<std::size_t>(n);
      }
    }
  }

  const std::size_t rate_;
  const std::size_t free_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<std::thread> relays_;
};

}  // namespace vb::test
