// The local document host past the request head: one connection served to
// its end over a socket pair, so the head and body readers (with
// Content-Length and chunked bodies), the caller rules, the routing, the
// WOPI endpoints (tokens, "X-WOPI-Override", uploads), the files API (its
// "sha256" and "name" values) and the proxy to an engine running in this
// process all see the bytes. Input: the client's bytes, then "\n====\n"
// and what the engine answers (no engine without it). Every request is
// answered with a whole HTTP answer or not at all, and a file changes only
// through its own token or its window's handle. (What the engine answers
// reaches the client as the engine wrote it.)

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "local_host/conn_io.h"
#include "local_host/local_host.h"

namespace {

namespace lh = vb::local_host;
using vb::fuzz::fail;

constexpr const char* kHandle = "0123456789abcdef0123456789abcdef";
constexpr const char* kToken = "tok3n";

// A stand-in engine on 127.0.0.1: reads what the host sends until its head
// ends, answers the input's engine bytes and closes.
class Engine {
 public:
  Engine() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  std::uint16_t port() const { return port_; }
  void set_answer(std::string answer) {
    std::lock_guard lock(m_);
    answer_ = std::move(answer);
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      lh::set_read_timeout(fd, std::chrono::seconds(2));
      (void)lh::read_head(fd);
      std::string answer;
      {
        std::lock_guard lock(m_);
        answer = answer_;
      }
      (void)lh::write_all(fd, answer);
      ::shutdown(fd, SHUT_WR);
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    }
  }
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::mutex m_;
  std::string answer_;
};

std::shared_ptr<lh::LocalHost> make_host(Engine& engine, bool with_engine) {
  lh::HostHooks hooks;
  hooks.service_origin = "https://velbora.com";
  hooks.is_doc_handle = [](const std::string& h) { return h == kHandle; };
  if (with_engine)
    hooks.ready_engine_port = [&engine] { return std::optional<std::uint16_t>(engine.port()); };
  lh::HostLimits limits;
  limits.head_timeout = std::chrono::milliseconds(2000);
  limits.read_timeout = std::chrono::seconds(2);
  auto host = std::make_shared<lh::LocalHost>(std::move(hooks), limits);
  host->files.try_with([](std::map<std::string, lh::FileEntry>& files) {
    lh::FileEntry e;
    e.handle = kHandle;
    e.name = "Report.docx";
    e.ext = "docx";
    e.token = kToken;
    e.bytes = std::make_shared<const std::string>("PK\3\4 the document");
    files["f1"] = e;
  });
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Engine* engine = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return new Engine();
  }();
  const auto parts = vb::fuzz::split(vb::fuzz::as_text(data, size), "\n====\n", 2);
  const std::string request(parts[0]);
  engine->set_answer(parts.size() > 1 ? std::string(parts[1]) : std::string());
  auto host = make_host(*engine, parts.size() > 1);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  std::string answer;
  // The client: sends everything, says it is done, reads the answer.
  std::thread client([&] {
    (void)lh::write_all(pair[1], request);
    ::shutdown(pair[1], SHUT_WR);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(pair[1], buf, sizeof buf);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  });
  host->handle_connection(pair[0]);
  ::shutdown(pair[0], SHUT_RDWR);
  client.join();
  ::close(pair[0]);
  ::close(pair[1]);

  // The host's own answers are whole HTTP answers: a status line and a head
  // that ends before any body. What the engine says is passed on as it is.
  if (!answer.empty() && parts.size() < 2 &&
      (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.find("\r\n\r\n") == std::string::npos))
    fail("an answer of the host that is no whole HTTP answer", answer);
  const bool changed =
      host->files
          .try_with([](std::map<std::string, lh::FileEntry>& files) {
            const auto it = files.find("f1");
            return it == files.end() || it->second.version != 1 || *it->second.bytes != "PK\3\4 the document";
          })
          .value_or(false);
  if (changed && request.find(kToken) == std::string::npos && request.find(kHandle) == std::string::npos)
    fail("a file changed without its token or handle", request);
  return 0;
}
