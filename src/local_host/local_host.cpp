#include "local_host/local_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "local_host/caller_rules.h"
#include "local_host/conn_io.h"
#include "local_host/host_routes.h"

namespace vb::local_host {
namespace {

constexpr std::string_view kFilesApiPrefix = "/v1/office/files/";
constexpr std::string_view kWopiPrefix = "/wopi/files/";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Counts a connection for as long as its thread serves it.
struct OpenSlot {
  std::atomic<std::size_t>& open;
  ~OpenSlot() { open.fetch_sub(1); }
};

}  // namespace

Result<std::shared_ptr<LocalHost>> LocalHost::start(HostHooks hooks, HostLimits limits) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return err(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Accepted connections take the listener's Nagle setting: switched off
  // here once, it is off on every client socket without a call each.
  set_no_delay(listener.fd());
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.fd(), SOMAXCONN) != 0)
    return err(std::strerror(errno));

  auto host = std::make_shared<LocalHost>(std::move(hooks), limits);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&bound), &len) == 0) host->port_ = ntohs(bound.sin_port);

  auto shared_listener = std::make_shared<const Socket>(std::move(listener));
  if (!host->threads_.run([host, shared_listener] { host->accept_loop(shared_listener); }))
    return err("no thread for the listener");
  return host;
}

void LocalHost::accept_loop(const std::shared_ptr<const Socket>& listener) {
  accepting_.fetch_add(1);
  for (;;) {
    const int fd = ::accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: accepting again at once would only
      // spin; give the open connections a moment to finish.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::poll(nullptr, 0, 50);
      continue;
    }
    if (open_.load() >= limits_.max_connections) {
      refuse_busy(fd);
      continue;
    }
    open_.fetch_add(1);
    // The thread that took the connection serves it. When it was the only
    // one accepting, another takes over first.
    if (accepting_.fetch_sub(1) == 1 &&
        !threads_.run([self = shared_from_this(), listener] { self->accept_loop(listener); })) {
      // No thread to take over: this connection goes unanswered, and this
      // thread goes on accepting.
      accepting_.fetch_add(1);
      open_.fetch_sub(1);
      ::close(fd);
      continue;
    }
    {
      OpenSlot slot{open_};
      Socket conn(fd);
      handle_connection(fd);
    }
    // Back to accepting while few threads wait there: the next caller is
    // then taken by a thread already waiting, and none has to be woken.
    int waiting = accepting_.load();
    do {
      if (waiting >= kAccepting) return;
    } while (!accepting_.compare_exchange_weak(waiting, waiting + 1));
  }
}

void LocalHost::refuse_busy(int fd) {
  // Never block the accepting thread on this caller: take what it already sent
  // (so closing does not reset the answer away) and write the answer only
  // if the socket takes it at once.
  char sink[4096];
  for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  const std::string body = R"({"error":"busy"})";
  const std::string answer = response_head(503, "application/json", body.size(), {}) + body;
  (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void LocalHost::handle_connection(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.head_timeout;
  auto head = read_head(fd, deadline);
  if (!head) return;
  auto parsed = parse_request(std::move(head->head), std::move(head->body_prefix));
  if (!parsed) return;
  const Request& request = *parsed;

  switch (judge_caller(request, port_, hooks_.service_origin)) {
    case CallerVerdict::bad_host: (void)json_error(fd, 400, "bad_host"); return;
    case CallerVerdict::forbidden_origin: (void)json_error(fd, 403, "forbidden"); return;
    case CallerVerdict::allowed: break;
  }

  const std::string_view path = request.path;
  if (path.size() >= 6 && starts_with(path, "/docs/")) {
    // The proxy sets the client's time limits itself: a request's for its
    // body, none once a WebSocket is open.
    (void)proxy_to_engine(*this, fd, request);
    return;
  }
  set_read_timeout(fd, limits_.read_timeout);
  if (path == "/desktop/doc" && request.method == "GET") {
    (void)serve_doc_page(fd);
  } else if (starts_with(path, kWopiPrefix)) {
    (void)serve_wopi(*this, fd, request, path.substr(kWopiPrefix.size()));
  } else if (starts_with(path, kFilesApiPrefix)) {
    const auto handle = header_value(request, "x-doc-handle");
    if (!handle || !hooks_.is_doc_handle || !hooks_.is_doc_handle(*handle)) {
      (void)json_error(fd, 401, "unauthorized");
      return;
    }
    (void)handle_files_api(*this, fd, request, path.substr(kFilesApiPrefix.size()), *handle);
  } else {
    (void)json_error(fd, 404, "not_found");
  }
}

}  // namespace vb::local_host
