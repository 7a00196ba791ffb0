#pragma once
// Raw TCP clients and a stand-in editing engine for the local host's tests.
// The stand-in is a tiny HTTP server of its own, written apart from the
// host's parser so the two do not share their faults.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "local_host/local_host.h"

namespace vb::local_host::test {

// Generous: the suite runs on a loaded two-core machine.
inline constexpr int kWaitSeconds = 60;

inline int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  timeval tv{kWaitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// Everything until the peer closes (or resets) the connection.
inline std::string read_to_end(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return out;
    out.append(buf, static_cast<std::size_t>(r));
  }
}

// Reads until `needle` has arrived (or the connection ends).
inline std::string read_until(int fd, std::string_view needle) {
  std::string out;
  char buf[4096];
  while (out.find(needle) == std::string::npos) {
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

// One request written in the given pieces, the whole answer read back.
// With `half_close`, the client then says it sends nothing more, so a short
// body ends instead of waiting; a browser never does that, and the proxy
// takes it for a client that left.
inline std::string round_trip(std::uint16_t port, const std::vector<std::string>& pieces,
                              bool half_close = true) {
  const int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  for (const auto& p : pieces)
    if (!send_all(fd, p)) break;
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string out = read_to_end(fd);
  ::close(fd);
  return out;
}
inline std::string round_trip(std::uint16_t port, const std::string& request, bool half_close = true) {
  return round_trip(port, std::vector<std::string>{request}, half_close);
}

// Polls `done` until it holds or the suite's long deadline passes.
template <class F>
bool eventually(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    pollfd none{};
    ::poll(&none, 0, 20);
  }
  return true;
}

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};
inline Answer split_answer(const std::string& raw) {
  Answer a;
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    a.head = raw;
    return a;
  }
  a.head = raw.substr(0, end + 4);
  a.body = raw.substr(end + 4);
  if (raw.size() > 12) a.status = std::atoi(raw.substr(9, 3).c_str());
  return a;
}

inline std::string host_header(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A stand-in for the editing engine: discovery, conversion, an echo of what
// it received, a WebSocket-style upgrade that echoes bytes after its 101, and
// "/docs/silent", which never answers. It keeps every byte a connection
// brought after its request, to show what a proxy let through.
class StandInEngine {
 public:
  struct State {
    std::mutex mutex;
    std::vector<std::string> heads;
    std::vector<std::string> after_request;  // per finished connection
    std::string convert_body = "%PDF-1.7 converted";
    int convert_status = 200;
    bool chunked_discovery = true;
    std::atomic<int> connections{0};
    std::atomic<int> finished{0};
  };

  StandInEngine() : state_(std::make_shared<State>()) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 128);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([fd = listen_fd_, s = state_] {
      for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          if (errno == EBADF || errno == EINVAL) return;
          continue;
        }
        s->connections++;
        std::thread([c, s] { serve(c, *s); }).detach();
      }
    }).detach();
  }
  std::uint16_t port() const { return port_; }
  State& state() { return *state_; }
  std::vector<std::string> heads() {
    std::lock_guard l(state_->mutex);
    return state_->heads;
  }
  // What the finished connections brought after their requests, once
  // `n` of them have finished.
  std::optional<std::vector<std::string>> after_requests(int n) {
    if (!eventually([&] { return state_->finished.load() >= n; })) return std::nullopt;
    std::lock_guard l(state_->mutex);
    return state_->after_request;
  }

 private:
  static void serve(int c, State& s) {
    std::string buf;
    char tmp[65536];
    while (buf.find("\r\n\r\n") == std::string::npos) {
      const ssize_t r = ::recv(c, tmp, sizeof tmp, 0);
      if (r <= 0) {
        ::close(c);
        return;
      }
      buf.append(tmp, static_cast<std::size_t>(r));
    }
    const std::size_t end = buf.find("\r\n\r\n") + 4;
    const std::string head = buf.substr(0, end);
    std::string body = buf.substr(end);
    {
      std::lock_guard l(s.mutex);
      s.heads.push_back(head);
    }
    std::size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "})
      if (auto at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (body.size() < length) {
      const ssize_t r = ::recv(c, tmp, sizeof tmp, 0);
      if (r <= 0) break;
      body.append(tmp, static_cast<std::size_t>(r));
    }
    const std::string path = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    auto reply = [&](const std::string& status, const std::string& extra, const std::string& content) {
      std::string out = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n" +
                        extra + "\r\n" + content;
      send_all(c, out);
    };
    if (path == "/docs/hosting/discovery") {
      const std::string doc =
          "<wopi-discovery><net-zone><app name=\"writer\"><action ext=\"docx\" name=\"edit\" "
          "urlsrc=\"http://127.0.0.1:9980/docs/browser/0a1b2c/cool.html?\"/></app></net-zone></wopi-discovery>";
      if (s.chunked_discovery) {
        // In two chunks with an extension, as a streaming server may send it.
        std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        char size[32];
        std::snprintf(size, sizeof size, "%zx;x=1\r\n", std::size_t{40});
        out += size + doc.substr(0, 40) + "\r\n";
        std::snprintf(size, sizeof size, "%zx\r\n", doc.size() - 40);
        out += size + doc.substr(40) + "\r\n0\r\n\r\n";
        send_all(c, out);
      } else {
        reply("200 OK", "", doc);
      }
    } else if (path.rfind("/docs/cool/convert-to/", 0) == 0) {
      std::string result;
      int status;
      {
        std::lock_guard l(s.mutex);
        result = s.convert_body;
        status = s.convert_status;
      }
      reply(std::to_string(status) + " X", "", result);
    } else if (path == "/docs/silent") {
      // Holds the request until its peer goes.
    } else if (path == "/docs/ws") {
      send_all(c, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
      // Frames that came with the head are answered like any later one.
      if (!body.empty()) send_all(c, body);
      for (;;) {
        const ssize_t r = ::recv(c, tmp, sizeof tmp, 0);
        if (r <= 0) break;
        if (!send_all(c, std::string_view(tmp, static_cast<std::size_t>(r)))) break;
      }
    } else {
      // Hop-by-hop headers of its own, which the proxy must not pass on.
      reply("200 OK", "Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nX-Engine: yes\r\n", head + body);
    }
    if (path != "/docs/silent") ::shutdown(c, SHUT_WR);
    // Let the peer read everything before the descriptor goes; keep what
    // else arrives.
    std::string after = body.substr(std::min(body.size(), length));
    for (ssize_t r; (r = ::recv(c, tmp, sizeof tmp, 0)) > 0;) after.append(tmp, static_cast<std::size_t>(r));
    if (path == "/docs/ws") after.clear();  // echoed frames, not requests
    {
      std::lock_guard l(s.mutex);
      s.after_request.push_back(after);
    }
    s.finished++;
    ::close(c);
  }

  std::shared_ptr<State> state_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
};

// A host whose engine is the stand-in (or none) and whose open document
// windows are the given handles.
struct HostUnderTest {
  std::shared_ptr<LocalHost> host;
  std::shared_ptr<std::atomic<int>> ensure_calls = std::make_shared<std::atomic<int>>(0);
  std::uint16_t port() const { return host->port(); }
};

inline HostUnderTest start_host(std::optional<std::uint16_t> engine_port, std::set<std::string> handles = {},
                                HostLimits limits = {}) {
  HostUnderTest t;
  HostHooks hooks;
  hooks.ready_engine_port = [engine_port] { return engine_port; };
  auto calls = t.ensure_calls;
  hooks.ensure_engine = [engine_port, calls]() -> Result<std::uint16_t> {
    calls->fetch_add(1);
    if (!engine_port) return err("the engine cannot start");
    return *engine_port;
  };
  hooks.is_doc_handle = [handles](const std::string& h) { return handles.count(h) > 0; };
  hooks.service_origin = "https://velbora.com";
  auto started = LocalHost::start(std::move(hooks), limits);
  if (started) t.host = *started;
  return t;
}

}  // namespace vb::local_host::test
