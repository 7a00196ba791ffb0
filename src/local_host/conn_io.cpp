#include "local_host/conn_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "local_host/body_buffer.h"
#include "local_host/dechunk.h"

namespace vb::local_host {
namespace {

std::string errno_text(int e) {
  if (e == EAGAIN || e == EWOULDBLOCK) return "timed out";
  return std::strerror(e);
}

// One read; 0 at end of stream, or an error text.
Result<std::size_t> read_some(int fd, char* into, std::size_t n) {
  for (;;) {
    const ssize_t r = ::recv(fd, into, n, 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    return err(errno_text(errno));
  }
}

// Waits until `fd` has bytes or its end to read. With a `watch` socket,
// fails with "peer left" as soon as that one's peer has closed: a wait on
// behalf of a client that went away holds nothing for it.
Status wait_readable(int fd, std::chrono::steady_clock::time_point deadline, int watch) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return err("timed out");
    pollfd p[2] = {{fd, POLLIN, 0}, {watch, POLLRDHUP, 0}};
    const int r =
        ::poll(p, watch >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60)));
    if (r < 0 && errno != EINTR) return err(errno_text(errno));
    if (r <= 0) continue;
    // Bytes already there are read even when the peer has just left.
    if (p[0].revents) return {};
    if (watch >= 0 && (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR))) return err("peer left");
  }
}

// Returns once `fd` has bytes or its end to read, or fails at `deadline`.
// The look at the socket comes first: a head already sent is read without
// any wait. The look takes one byte's room: an idle connection's stack
// never holds a read chunk while it waits.
Status await_bytes(int fd, std::chrono::steady_clock::time_point deadline, int watch) {
  for (;;) {
    char probe;
    const ssize_t r = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r >= 0) return {};
    if (errno == EINTR) continue;
    // Any other error is the next read's to report.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {};
    if (auto st = wait_readable(fd, deadline, watch); !st) return st;
  }
}

// One read appended to `buffer`. Its chunk lives on the stack of this call
// alone, so the stack of a connection that waits for its first bytes stays
// small, and only the bytes that came are kept.
[[gnu::noinline]] Result<std::size_t> append_some(int fd, std::string& buffer) {
  char chunk[kHeadReadChunk];
  auto got = read_some(fd, chunk, sizeof chunk);
  if (got) buffer.append(chunk, *got);
  return got;
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

void set_read_timeout(int fd, std::chrono::seconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void set_no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Result<HeadBytes> read_head(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                            int watch) {
  std::string buffer;
  std::size_t searched = 0;
  // The answer to a request just sent (the one read with a watch socket) is
  // never there yet: its first read waits first.
  bool wait_first = deadline && watch >= 0;
  for (;;) {
    // Only the new bytes (and three before them) can complete the end marker.
    const std::size_t from = searched > 3 ? searched - 3 : 0;
    const std::size_t at = buffer.find("\r\n\r\n", from);
    if (at != std::string::npos) {
      HeadBytes out;
      out.body_prefix = buffer.substr(at + 4);
      buffer.resize(at + 4);
      out.head = std::move(buffer);
      return out;
    }
    searched = buffer.size();
    if (buffer.size() > kHeadLimit) return err("head too large");
    if (deadline) {
      if (std::chrono::steady_clock::now() >= *deadline) return err("timed out");
      if (wait_first) {
        wait_first = false;
        if (auto st = wait_readable(fd, *deadline, watch); !st) return err(st.error());
      } else if (auto st = await_bytes(fd, *deadline, watch); !st) {
        return err(st.error());
      }
    }
    auto got = append_some(fd, buffer);
    if (!got) return err(got.error());
    if (*got == 0) return err("");
  }
}

Result<std::string> read_body(int fd, const Request& request) {
  if (is_chunked(request)) {
    // Decoded as the pieces arrive, the encoded bytes dropped at once: the
    // body is held once, however it was cut into chunks.
    ChunkStream chunks;
    BodyBuffer body;
    bool no_memory = false;
    std::uint64_t encoded = 0;
    auto feed = [&](std::string_view piece) {
      encoded += piece.size();
      return chunks.feed(piece, [&](std::string_view data) { no_memory = no_memory || !body.append(data); })
          .state;
    };
    Dechunked::State state = feed(request.body_prefix);
    std::vector<char> piece(kBodyReadChunk);
    for (;;) {
      if (no_memory) return err("out of memory");
      if (state == Dechunked::State::complete) return body.take();
      if (state == Dechunked::State::bad_chunk) return err("bad chunk");
      if (encoded > kChunkedBufferLimit) return err("body too large");
      auto got = read_some(fd, piece.data(), piece.size());
      if (!got) return err(got.error());
      if (*got == 0) return err("short body");
      state = feed(std::string_view(piece.data(), *got));
    }
  }

  const std::uint64_t length = content_length(request);
  if (length > kBodyLimit) return err("body too large");
  std::string buffer = request.body_prefix;
  buffer.reserve(static_cast<std::size_t>(length));
  // Never a read past the declared end: the buffer then never outgrows what
  // was reserved, and a body is never copied to grow.
  while (buffer.size() < length) {
    const std::size_t old = buffer.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBodyReadChunk, length - old));
    buffer.resize(old + want);
    auto got = read_some(fd, buffer.data() + old, want);
    if (!got) return err(got.error());
    buffer.resize(old + *got);
    if (*got == 0) return err("short body");
  }
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer gone away is an error of this connection, never
    // a signal that ends the program.
    const ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

Status write_response(int fd, int status, std::string_view content_type, const Headers& extra,
                      std::string_view body) {
  const std::string head = response_head(status, content_type, body.size(), extra);
  Status st = body.size() < 16384 ? write_all(fd, head + std::string(body)) : write_all(fd, head);
  if (st && body.size() >= 16384) st = write_all(fd, body);
  if (!st) return st;
  ::shutdown(fd, SHUT_WR);
  return {};
}

Status send_json(int fd, int status, const nlohmann::json& value) {
  return write_response(fd, status, "application/json", {},
                        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Status json_error(int fd, int status, std::string_view code) {
  return send_json(fd, status, nlohmann::json{{"error", code}});
}

Status send_empty(int fd, int status) { return write_response(fd, status, "text/plain", {}, ""); }

Result<Socket> connect_loopback(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return err(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (;;) {
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    return err(std::strerror(errno));
  }
  set_no_delay(s.fd());
  return s;
}

}  // namespace vb::local_host
