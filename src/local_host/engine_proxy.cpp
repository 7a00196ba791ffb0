#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "local_host/conn_io.h"
#include "local_host/engine_paths.h"
#include "local_host/host_routes.h"

namespace vb::local_host {
namespace {

// The pipe between the two sockets: the larger it is, the more each pair of
// splice calls moves.
constexpr int kPipeBytes = 1 << 20;
constexpr std::size_t kCopyChunk = 256 * 1024;

// Moves the source's bytes through a pipe inside the kernel until its end of
// stream. False when these sockets cannot be spliced and nothing was moved;
// true otherwise, also when either side failed (the stream is then over).
bool splice_stream(int from, int to) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  // Refused when the user has too many large pipes: the default size serves.
  const int pipe_bytes = ::fcntl(pipe_fds[1], F_SETPIPE_SZ, kPipeBytes);
  const std::size_t chunk = pipe_bytes > 0 ? static_cast<std::size_t>(pipe_bytes) : 65536;
  bool spliced_any = false;
  bool spliceable = true;
  for (;;) {
    ssize_t in = ::splice(from, nullptr, pipe_fds[1], nullptr, chunk, SPLICE_F_MOVE);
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
    }
    if (failed) break;
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  return spliceable;
}

// Copies until the source's end of stream or an error of either side. The
// bytes move through a pipe inside the kernel (splice) and never through
// this process; a pair of sockets that cannot be spliced is copied by hand.
void copy_stream(int from, int to) {
  // Most answers are whole by now: what is already there, often just the end
  // of stream, goes without setting up a pipe.
  char first[8192];
  ssize_t r;
  do {
    r = ::recv(from, first, sizeof first, MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  if (r > 0 && !write_all(to, std::string_view(first, static_cast<std::size_t>(r)))) return;
  if (splice_stream(from, to)) return;
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    r = ::recv(from, buffer.data(), buffer.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(r)))) return;
  }
}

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
  if (auto st = write_all(up, head + request.body_prefix); !st) return st;

  // The client's further bytes go on to the engine on a thread of their own,
  // unless the request is already whole: most are, and sparing the thread
  // spares their latency.
  const bool more_to_come =
      upgrade || is_chunked(request) || content_length(request) > request.body_prefix.size();
  // A WebSocket may stay quiet far longer than a request may; cleared before
  // anything reads the client again.
  set_read_timeout(fd, std::chrono::seconds(0));
  std::thread to_engine;
  if (more_to_come) {
    try {
      to_engine = std::thread([fd, up] {
        copy_stream(fd, up);
        ::shutdown(up, SHUT_WR);
      });
    } catch (const std::system_error& e) {
      return err(e.what());
    }
  }

  auto finish = [&] {
    ::shutdown(fd, SHUT_RDWR);
    ::shutdown(up, SHUT_RDWR);
    if (to_engine.joinable()) to_engine.join();
  };

  auto answer = read_head(up);
  if (!answer) {
    finish();
    return err(answer.error());
  }
  const std::string out_head = is_switching_protocols(answer->head) ? answer->head : rewrite_proxy_head(answer->head);
  if (auto st = write_all(fd, out_head + answer->body_prefix); !st) {
    finish();
    return st;
  }
  copy_stream(up, fd);
  finish();
  return {};
}

}  // namespace vb::local_host
