#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "local_host/conn_io.h"
#include "local_host/dechunk.h"
#include "local_host/engine_paths.h"
#include "local_host/host_routes.h"
#include "local_host/reused_threads.h"

namespace vb::local_host {
namespace {

// The pipe between the two sockets: the larger it is, the more each pair of
// splice calls moves.
constexpr int kPipeBytes = 1 << 20;
constexpr std::size_t kCopyChunk = 256 * 1024;

constexpr std::uint64_t kUnlimited = UINT64_MAX;

// Moves the source's bytes through a pipe inside the kernel until its end of
// stream or `limit` bytes, adding them to `moved`. False when these sockets
// cannot be spliced and nothing was moved; true otherwise, also when either
// side failed (the stream is then over). A splice never asks the source
// for more than the limit, so nothing past it is taken.
bool splice_stream(int from, int to, std::uint64_t limit, std::uint64_t& moved) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  // Refused when the user has too many large pipes: the default size serves.
  const int pipe_bytes = ::fcntl(pipe_fds[1], F_SETPIPE_SZ, kPipeBytes);
  const std::size_t chunk = pipe_bytes > 0 ? static_cast<std::size_t>(pipe_bytes) : 65536;
  bool spliced_any = false;
  bool spliceable = true;
  while (moved < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit - moved));
    ssize_t in = ::splice(from, nullptr, pipe_fds[1], nullptr, want, SPLICE_F_MOVE);
    if (in < 0 && errno == EINTR) continue;
    if (in < 0 && errno == EINVAL && !spliced_any) {
      spliceable = false;
      break;
    }
    if (in <= 0) break;
    spliced_any = true;
    bool failed = false;
    while (in > 0) {
      const ssize_t out =
          ::splice(pipe_fds[0], nullptr, to, nullptr, static_cast<std::size_t>(in), SPLICE_F_MOVE);
      if (out < 0 && errno == EINTR) continue;
      if (out <= 0) {
        failed = true;
        break;
      }
      in -= out;
      moved += static_cast<std::uint64_t>(out);
    }
    if (failed) break;
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  return spliceable;
}

// Copies until the source's end of stream, an error of either side, or
// `limit` bytes; returns how many went. A large stream moves through a pipe
// inside the kernel (splice), not through this process; a pair of sockets
// that cannot be spliced is copied by hand.
std::uint64_t copy_stream(int from, int to, std::uint64_t limit = kUnlimited) {
  std::uint64_t moved = 0;
  auto at_most = [&](std::size_t n) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, limit - moved));
  };
  // Short answers and quiet streams (a WebSocket's small frames) pass through
  // a small buffer with no pipe to set up. Only a read that fills it marks a
  // stream worth moving inside the kernel.
  char first[8192];
  ssize_t r;
  for (;;) {
    if (moved >= limit) return moved;
    do {
      r = ::recv(from, first, at_most(sizeof first), 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return moved;
    if (!write_all(to, std::string_view(first, static_cast<std::size_t>(r)))) return moved;
    moved += static_cast<std::uint64_t>(r);
    if (static_cast<std::size_t>(r) == sizeof first) break;
  }
  if (splice_stream(from, to, limit, moved)) return moved;
  std::vector<char> buffer(kCopyChunk);
  while (moved < limit) {
    r = ::recv(from, buffer.data(), at_most(buffer.size()), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(r)))) break;
    moved += static_cast<std::uint64_t>(r);
  }
  return moved;
}

// The body a request declared, passed on to the engine and not a byte
// further: what the client sends after it (a second request on the same
// connection, or an early frame of an upgrade) is held back in `after`.
class BodyRelay {
 public:
  BodyRelay(int client, int engine, const Request& request)
      : client_(client), engine_(engine), chunked_(is_chunked(request)), chunks_(true) {
    left_ = chunked_ ? 0 : content_length(request);
    done_ = !chunked_ && left_ == 0;
  }

  bool done() const { return done_; }
  std::string& after() { return after_; }

  // Bytes already read from the client: the body's part goes on.
  Status take(std::string_view bytes) {
    if (done_) {
      after_.append(bytes);
      return {};
    }
    std::size_t used;
    if (chunked_) {
      const auto step = chunks_.feed(bytes, [](std::string_view) {});
      if (step.state == Dechunked::State::bad_chunk) return err("bad chunk");
      used = step.used;
      done_ = step.state == Dechunked::State::complete;
    } else {
      used = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
      left_ -= used;
      done_ = left_ == 0;
    }
    if (auto st = write_all(engine_, bytes.substr(0, used)); !st) return st;
    after_.append(bytes.substr(used));
    return {};
  }

  // Reads the client until the body is whole; fails when the client ends or
  // stalls first, or its chunks are malformed.
  Status run() {
    if (!chunked_) {
      left_ -= copy_stream(client_, engine_, left_);
      done_ = left_ == 0;
      return done_ ? Status{} : err("short body");
    }
    std::vector<char> buffer(kBodyReadChunk);
    while (!done_) {
      const ssize_t r = ::recv(client_, buffer.data(), buffer.size(), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return err("short body");
      if (auto st = take(std::string_view(buffer.data(), static_cast<std::size_t>(r))); !st) return st;
    }
    return {};
  }

 private:
  int client_;
  int engine_;
  bool chunked_;
  ChunkStream chunks_;
  std::uint64_t left_ = 0;
  bool done_ = false;
  std::string after_;
};

Result<std::uint16_t> engine_port(LocalHost& host) {
  const HostHooks& hooks = host.hooks();
  if (hooks.ready_engine_port)
    if (auto port = hooks.ready_engine_port()) return *port;
  if (!hooks.ensure_engine) return err("no engine");
  return hooks.ensure_engine();
}

bool is_switching_protocols(std::string_view head) {
  const std::string_view first = head.substr(0, 12);
  return first == "HTTP/1.1 101" || first == "HTTP/1.0 101";
}

}  // namespace

Status proxy_to_engine(LocalHost& host, int fd, const Request& request) {
  if (is_blocked_engine_path(request.path)) return json_error(fd, 403, "forbidden");
  auto port = engine_port(host);
  if (!port) return json_error(fd, 503, "office_unavailable");

  auto engine = connect_loopback(*port);
  if (!engine) return err(engine.error());
  const int up = engine->fd();

  // A WebSocket upgrade needs its own Connection and Upgrade headers; every
  // other exchange is one request on a connection that then closes.
  const bool upgrade = header_value(request, "upgrade").has_value();
  const std::string head = upgrade ? request.head : rewrite_proxy_head(request.head);
  if (auto st = write_all(up, head); !st) return st;
  BodyRelay body(fd, up, request);
  if (auto st = body.take(request.body_prefix); !st) return st;

  // The rest of the body goes on from a thread of its own, so an engine
  // that answers before it has all of it is heard. Most requests are whole
  // by now, and sparing the thread spares their latency.
  std::optional<WorkDone> to_engine;
  bool body_failed = false;
  auto join_body = [&] {
    if (to_engine) to_engine->wait();
    to_engine.reset();
  };
  if (!body.done()) {
    // Only the body's reads need the client's time limit; a request that is
    // whole by now spares the call.
    set_read_timeout(fd, host.limits().read_timeout);
    to_engine.emplace();
    const bool started = host.threads().run(to_engine->wrap([&body, &body_failed, up] {
      if (!body.run()) {
        body_failed = true;
        // The client is gone or broke its body: stop waiting for the answer.
        ::shutdown(up, SHUT_RDWR);
      }
    }));
    if (!started) return err("no thread");
  }

  std::optional<WorkDone> tunnel;
  auto finish = [&] {
    // Shutting both sockets down wakes a thread still copying on them; with
    // none, closing them tells both peers the same.
    if (!to_engine && !tunnel) return;
    ::shutdown(fd, SHUT_RDWR);
    ::shutdown(up, SHUT_RDWR);
    join_body();
    if (tunnel) tunnel->wait();
  };

  // The answer comes within the client's own time limit, and only while the
  // client is still there to take it.
  auto answer = read_head(up, std::chrono::steady_clock::now() + host.limits().read_timeout, fd);
  if (!answer) {
    finish();
    return err(answer.error());
  }
  const bool switched = is_switching_protocols(answer->head);
  const std::string out_head = switched ? answer->head : rewrite_proxy_head(answer->head);
  if (auto st = write_all(fd, out_head + answer->body_prefix); !st) {
    finish();
    return st;
  }
  if (upgrade && switched) {
    // Only now may the client speak the new protocol: its bytes past the
    // declared body go on, those that came early first.
    join_body();
    if (body_failed) {
      finish();
      return err("short body");
    }
    // A WebSocket may stay quiet far longer than a request may.
    set_read_timeout(fd, std::chrono::seconds(0));
    if (auto st = write_all(up, body.after()); !st) {
      finish();
      return st;
    }
    tunnel.emplace();
    const bool started = host.threads().run(tunnel->wrap([fd, up] {
      copy_stream(fd, up);
      ::shutdown(up, SHUT_WR);
    }));
    if (!started) {
      tunnel.reset();
      finish();
      return err("no thread");
    }
  } else if (upgrade) {
    // Refused: the engine kept the connection open for a next request that
    // never comes from here; its end of input lets it close after this one.
    ::shutdown(up, SHUT_WR);
  }
  copy_stream(up, fd);
  finish();
  return {};
}

}  // namespace vb::local_host
