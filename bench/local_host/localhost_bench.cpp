// The local document host's proxy against a stand-in engine, compared in one
// run with talking to the same engine directly: a 50 MiB upload and
// download (goal: at least 0.8 of the direct throughput), 2,000 small
// requests (goal: median added latency at most 150 µs), and the resident
// memory the host takes for 64 idle connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_host/local_host.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBig = 50u << 20;

int dial(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads to the end of stream; counts the bytes.
std::size_t drain(int fd) {
  static thread_local std::vector<char> buf(1 << 20);
  std::size_t total = 0;
  for (;;) {
    const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
    if (r <= 0) return total;
    total += static_cast<std::size_t>(r);
  }
}

// The stand-in engine: "/docs/sink" swallows a body, "/docs/blob" sends
// 50 MiB, anything else a short answer. One exchange per connection.
std::uint16_t start_engine() {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 512);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread([l] {
    static const std::string blob(kBig, 'd');
    for (;;) {
      const int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([c] {
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> buf(1 << 20);
        std::string head;
        std::size_t got = 0;
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t r = ::recv(c, buf.data(), 65536, 0);
          if (r <= 0) break;
          head.append(buf.data(), static_cast<std::size_t>(r));
        }
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
          got = head.size() - end - 4;
          if (head.rfind("PUT /docs/sink", 0) == 0) {
            while (got < kBig) {
              const ssize_t r = ::recv(c, buf.data(), buf.size(), 0);
              if (r <= 0) break;
              got += static_cast<std::size_t>(r);
            }
            const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            send_all(c, ok.data(), ok.size());
          } else if (head.rfind("GET /docs/blob", 0) == 0) {
            const std::string h = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBig) + "\r\n\r\n";
            send_all(c, h.data(), h.size());
            send_all(c, blob.data(), blob.size());
          } else {
            const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nsmall";
            send_all(c, ok.data(), ok.size());
          }
        }
        ::shutdown(c, SHUT_WR);
        drain(c);
        ::close(c);
      }).detach();
    }
  }).detach();
  return ntohs(a.sin_port);
}

std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

double upload_seconds(std::uint16_t port, std::uint16_t host_port) {
  static const std::string body(kBig, 'u');
  const auto t0 = Clock::now();
  const int fd = dial(port);
  const std::string head = "PUT /docs/sink HTTP/1.1\r\n" + host_line(host_port) +
                           "Content-Length: " + std::to_string(kBig) + "\r\n\r\n";
  send_all(fd, head.data(), head.size());
  send_all(fd, body.data(), body.size());
  drain(fd);
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double download_seconds(std::uint16_t port, std::uint16_t host_port) {
  const auto t0 = Clock::now();
  const int fd = dial(port);
  const std::string head = "GET /docs/blob HTTP/1.1\r\n" + host_line(host_port) + "\r\n";
  send_all(fd, head.data(), head.size());
  const std::size_t n = drain(fd);
  ::close(fd);
  if (n < kBig) std::fprintf(stderr, "short download: %zu bytes\n", n);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double small_micros(std::uint16_t port, std::uint16_t host_port) {
  const auto t0 = Clock::now();
  const int fd = dial(port);
  const std::string head = "GET /docs/small HTTP/1.1\r\n" + host_line(host_port) + "\r\n";
  send_all(fd, head.data(), head.size());
  drain(fd);
  ::close(fd);
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace

int main() {
  const std::uint16_t engine = start_engine();
  vb::local_host::HostHooks hooks;
  hooks.ready_engine_port = [engine] { return std::optional<std::uint16_t>(engine); };
  hooks.service_origin = "https://velbora.com";
  auto host = vb::local_host::LocalHost::start(hooks);
  if (!host) {
    std::fprintf(stderr, "host: %s\n", host.error().c_str());
    return 1;
  }
  const std::uint16_t proxy = (*host)->port();
  const double mib = static_cast<double>(kBig) / (1 << 20);

  // Interleaved, best of five each, so a change in the machine's load hits
  // both sides alike.
  double up_direct = 1e30, up_proxy = 1e30, down_direct = 1e30, down_proxy = 1e30;
  for (int i = 0; i < 5; ++i) {
    up_direct = std::min(up_direct, upload_seconds(engine, proxy));
    up_proxy = std::min(up_proxy, upload_seconds(proxy, proxy));
    down_direct = std::min(down_direct, download_seconds(engine, proxy));
    down_proxy = std::min(down_proxy, download_seconds(proxy, proxy));
  }
  std::printf("upload 50 MiB:   direct %.0f MiB/s, proxy %.0f MiB/s, ratio %.2f (goal >= 0.80)\n", mib / up_direct,
              mib / up_proxy, up_direct / up_proxy);
  std::printf("download 50 MiB: direct %.0f MiB/s, proxy %.0f MiB/s, ratio %.2f (goal >= 0.80)\n", mib / down_direct,
              mib / down_proxy, down_direct / down_proxy);

  // Interleaved, so a change in the machine's load hits both alike.
  std::vector<double> direct, proxied;
  for (int i = 0; i < 2000; ++i) {
    direct.push_back(small_micros(engine, proxy));
    proxied.push_back(small_micros(proxy, proxy));
  }
  const double md = median(direct), mp = median(proxied);
  std::printf("2000 small requests: median direct %.0f us, proxy %.0f us, added %.0f us (goal <= 150)\n", md, mp,
              mp - md);

  const long before = resident_kib();
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(dial(proxy));
  // Wait until the host has taken every one.
  while ((*host)->open_connections() < 64) std::this_thread::yield();
  const long after = resident_kib();
  std::printf("64 idle connections: resident %ld KiB -> %ld KiB (+%ld KiB, %.1f KiB each)\n", before, after,
              after - before, static_cast<double>(after - before) / 64);
  for (int fd : idle) ::close(fd);
  return 0;
}
