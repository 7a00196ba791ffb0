// The local document host's proxy against a stand-in engine, compared in one
// run with talking to the same engine directly: a 50 MiB upload and
// download (goal: at least 0.8 of the direct throughput), 2,000 small
// requests (goal: median added latency at most 150 µs), the resident
// memory the host takes for 64 idle connections, and the peak resident
// memory of a 50 MiB upload to the files API, chunked and with a declared
// length (goal: at most 1.3 times the body over the idle host). Every
// timed exchange's answer is checked: an unexpected one fails the bench.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Reads to the end of stream into `buf`; counts the bytes.
std::size_t drain_into(int fd, char* buf, std::size_t size) {
  std::size_t total = 0;
  for (;;) {
    const ssize_t r = ::recv(fd, buf, size, 0);
    if (r <= 0) return total;
    total += static_cast<std::size_t>(r);
  }
}

// The client's reads: one large buffer for the measuring thread.
std::size_t drain(int fd) {
  static thread_local std::vector<char> buf(1 << 20);
  return drain_into(fd, buf.data(), buf.size());
}

// A measure whose exchange did not happen as it should counts for nothing:
// the bench then ends with a failure.
void fail_run(const char* what) {
  std::fprintf(stderr, "unexpected answer: %s\n", what);
  std::exit(1);
}

// Reads a short answer to its end and checks its status and body.
void expect_answer(int fd, std::string_view body) {
  static thread_local std::vector<char> buf(1 << 16);
  const std::size_t n = drain_into(fd, buf.data(), buf.size());
  const std::string_view got(buf.data(), n);
  if (got.substr(0, 13) != "HTTP/1.1 200 " || got.size() < body.size() ||
      got.substr(got.size() - body.size()) != body)
    fail_run(std::string(got.substr(0, 200)).c_str());
}

// One connection of the stand-in engine. Its buffer lives on the thread's
// stack: a fresh heap buffer per connection would cost both sides alike but
// would hide the proxy's own latency behind page faults.
const std::string& blob() {
  static const std::string bytes(kBig, 'd');
  return bytes;
}

void serve_engine_connection(int c) {
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buf[65536];
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t r = ::recv(c, buf, sizeof buf, 0);
    if (r <= 0) break;
    head.append(buf, static_cast<std::size_t>(r));
  }
  const std::size_t end = head.find("\r\n\r\n");
  if (end != std::string::npos) {
    std::size_t got = head.size() - end - 4;
    if (head.rfind("PUT /docs/sink", 0) == 0) {
      while (got < kBig) {
        const ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      send_all(c, ok.data(), ok.size());
    } else if (head.rfind("GET /docs/blob", 0) == 0) {
      const std::string h = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBig) + "\r\n\r\n";
      send_all(c, h.data(), h.size());
      send_all(c, blob().data(), blob().size());
    } else {
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nsmall";
      send_all(c, ok.data(), ok.size());
    }
  }
  ::shutdown(c, SHUT_WR);
  drain_into(c, buf, sizeof buf);
  ::close(c);
}

// The stand-in engine: "/docs/sink" swallows a body, "/docs/blob" sends
// 50 MiB, anything else a short answer. One exchange per connection, a
// thread per connection.
std::uint16_t start_engine() {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 512);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  blob();
  std::thread([l] {
    for (;;) {
      const int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread(serve_engine_connection, c).detach();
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
  expect_answer(fd, "\r\n\r\nok");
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
  if (n < kBig) fail_run(("short download: " + std::to_string(n) + " bytes").c_str());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double small_micros(std::uint16_t port, std::uint16_t host_port) {
  const auto t0 = Clock::now();
  const int fd = dial(port);
  const std::string head = "GET /docs/small HTTP/1.1\r\n" + host_line(host_port) + "\r\n";
  send_all(fd, head.data(), head.size());
  expect_answer(fd, "\r\n\r\nsmall");
  ::close(fd);
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}
long resident_kib() { return status_kib("VmRSS"); }

// The system's 1-minute load average, printed beside the figures it sways.
double load_1min() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// Starts a new peak of resident memory at the present value.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// One upload to the files API, its request built (and its pages touched)
// before the measure starts; the peak resident memory it took over the
// idle host, in KiB, or -1 when it was not answered 200.
long upload_peak_kib(std::uint16_t host_port, bool chunked) {
  std::string request = "PUT /v1/office/files/local-link?name=Big.docx HTTP/1.1\r\n" + host_line(host_port) +
                        "X-Doc-Handle: bench\r\n";
  std::string body(kBig, 'z');
  body.replace(0, 4, "PK\x03\x04");
  if (chunked) {
    // As a streaming client cuts it: pieces of its 64 KiB send buffer.
    request += "Transfer-Encoding: chunked\r\n\r\n";
    request.reserve(request.size() + kBig + kBig / 65536 * 16 + 16);
    char line[32];
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      const std::size_t n = std::min<std::size_t>(65536, body.size() - at);
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      request += line;
      request.append(body, at, n);
      request += "\r\n";
    }
    request += "0\r\n\r\n";
  } else {
    request += "Content-Length: " + std::to_string(kBig) + "\r\n\r\n" + body;
  }
  body = std::string();
  static thread_local std::vector<char> answer(1 << 16);
  const int fd = dial(host_port);
  if (fd < 0 || !reset_peak()) return -1;
  const long before = resident_kib();
  send_all(fd, request.data(), request.size());
  const std::size_t n = drain_into(fd, answer.data(), answer.size());
  ::close(fd);
  const long peak = status_kib("VmHWM");
  const std::string head(answer.data(), std::min<std::size_t>(n, 12));
  if (head != "HTTP/1.1 200") {
    std::fprintf(stderr, "upload: %.*s\n", static_cast<int>(n), answer.data());
    return -1;
  }
  return peak - before;
}

}  // namespace

// With an argument ("bulk", "small", "memory" or "upload") only that part
// runs, for profiling one of them alone.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto runs = [&](const char* part) { return only.empty() || only == part; };
  const std::uint16_t engine = start_engine();
  vb::local_host::HostHooks hooks;
  hooks.ready_engine_port = [engine] { return std::optional<std::uint16_t>(engine); };
  hooks.is_doc_handle = [](const std::string& handle) { return handle == "bench"; };
  hooks.service_origin = "https://velbora.com";
  auto host = vb::local_host::LocalHost::start(hooks);
  if (!host) {
    std::fprintf(stderr, "host: %s\n", host.error().c_str());
    return 1;
  }
  const std::uint16_t proxy = (*host)->port();
  const double mib = static_cast<double>(kBig) / (1 << 20);

  // Warm-up: the first transfers pay for page faults of the buffers and
  // the threads' first stacks on both sides.
  for (int i = 0; i < 2 && runs("bulk"); ++i) {
    upload_seconds(engine, proxy);
    upload_seconds(proxy, proxy);
    download_seconds(engine, proxy);
    download_seconds(proxy, proxy);
  }
  for (int i = 0; i < 200; ++i) {
    small_micros(engine, proxy);
    small_micros(proxy, proxy);
  }

  // Interleaved rounds, direct and proxied alternating (and which goes first
  // alternating too), so a change in the machine's load hits both alike;
  // the best of each side counts, the median ratio is shown beside it.
  constexpr int kRounds = 15;
  if (runs("bulk")) {
    std::vector<double> up_d, up_p, down_d, down_p, up_ratio, down_ratio;
    for (int i = 0; i < kRounds; ++i) {
      const bool direct_first = i % 2 == 0;
      double ud, up, dd, dp;
      if (direct_first) {
        ud = upload_seconds(engine, proxy);
        up = upload_seconds(proxy, proxy);
        dd = download_seconds(engine, proxy);
        dp = download_seconds(proxy, proxy);
      } else {
        up = upload_seconds(proxy, proxy);
        ud = upload_seconds(engine, proxy);
        dp = download_seconds(proxy, proxy);
        dd = download_seconds(engine, proxy);
      }
      up_d.push_back(ud);
      up_p.push_back(up);
      down_d.push_back(dd);
      down_p.push_back(dp);
      up_ratio.push_back(ud / up);
      down_ratio.push_back(dd / dp);
    }
    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf(
        "upload 50 MiB:   direct %.0f MiB/s, proxy %.0f MiB/s, ratio %.2f (median of %d rounds %.2f) "
        "(goal >= 0.80) (load %.2f)\n",
        mib / best(up_d), mib / best(up_p), best(up_d) / best(up_p), kRounds, median(up_ratio), load_1min());
    std::printf(
        "download 50 MiB: direct %.0f MiB/s, proxy %.0f MiB/s, ratio %.2f (median of %d rounds %.2f) "
        "(goal >= 0.80) (load %.2f)\n",
        mib / best(down_d), mib / best(down_p), best(down_d) / best(down_p), kRounds, median(down_ratio),
        load_1min());
  }

  // Interleaved request by request; the added latency is the median of the
  // pairs' differences.
  if (runs("small")) {
    std::vector<double> direct, proxied, added;
    for (int i = 0; i < 2000; ++i) {
      const double d = small_micros(engine, proxy);
      const double p = small_micros(proxy, proxy);
      direct.push_back(d);
      proxied.push_back(p);
      added.push_back(p - d);
    }
    const double md = median(direct), mp = median(proxied);
    // A machine this slow to answer directly hides the proxy's own cost.
    std::printf(
        "2000 small requests: median direct %.0f us, proxy %.0f us, added %.0f us (median of pairs %.0f us) "
        "(goal <= 150)%s (load %.2f)\n",
        md, mp, mp - md, median(added),
        md > 300 ? " [too noisy for the latency figure: the direct median is above 300 us]" : "",
        load_1min());
  }

  if (runs("memory")) {
    const long before = resident_kib();
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(dial(proxy));
    // Wait until the host has taken every one.
    while ((*host)->open_connections() < 64) std::this_thread::yield();
    const long open = resident_kib();
    for (int fd : idle) ::close(fd);
    while ((*host)->open_connections() > 0) std::this_thread::yield();
    const long freed = resident_kib();
    std::printf(
        "64 idle connections: resident %ld KiB -> %ld KiB open (+%ld KiB, %.1f KiB each) -> %ld KiB freed "
        "(%+ld KiB)\n",
        before, open, open - before, static_cast<double>(open - before) / 64, freed, freed - before);
  }

  if (runs("upload")) {
    for (const bool chunked : {true, false}) {
      const long kib = upload_peak_kib(proxy, chunked);
      if (kib < 0) return 1;
      const double ratio = static_cast<double>(kib) / (static_cast<double>(kBig) / 1024);
      std::printf(
          "upload 50 MiB to the files API, %s: peak resident +%.1f MiB over the idle host, %.2f x the body "
          "(goal <= 1.30) (load %.2f)\n",
          chunked ? "chunked" : "declared length", static_cast<double>(kib) / 1024, ratio, load_1min());
    }
  }
  return 0;
}
