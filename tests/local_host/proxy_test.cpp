// The proxy to the editing engine, against a stand-in engine: the head
// rewrite both ways, an upgrade with bytes flowing both ways after its 101,
// one request and its declared body per connection and nothing after it,
// an engine that does not answer, and the block list that never reaches
// (or starts) the engine.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host_test_support.h"

namespace vb::local_host::test {
namespace {

TEST(LocalHostProxy, PlainRequestsCloseAfterOneExchange) {
  StandInEngine engine;
  auto t = start_host(engine.port());
  const std::string body(300000, 'b');
  const std::string request = "POST /docs/echo?q=1 HTTP/1.1\r\n" + host_header(t.port()) +
                              "Connection: keep-alive\r\nKeep-Alive: 300\r\nProxy-Connection: keep-alive\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // The body arrives in pieces after the head; the proxy streams it on.
  const Answer a =
      split_answer(round_trip(t.port(), {request, body.substr(0, 1000), body.substr(1000)}, false));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.head.find("HTTP/1.1 200 OK\r\n"), 0u);
  EXPECT_NE(a.head.find("X-Engine: yes\r\n"), std::string::npos);
  EXPECT_EQ(a.head.find("keep-alive"), std::string::npos) << a.head;
  EXPECT_EQ(a.head.find("Keep-Alive"), std::string::npos) << a.head;
  EXPECT_NE(a.head.find("\r\nConnection: close\r\n\r\n"), std::string::npos) << a.head;

  const auto heads = engine.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0], "POST /docs/echo?q=1 HTTP/1.1\r\n" + host_header(t.port()) + "Content-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(a.body, heads[0] + body);
}

TEST(LocalHostProxy, UpgradeKeepsItsHeadsAndFlowsBothWays) {
  StandInEngine engine;
  auto t = start_host(engine.port());
  const std::string request = "GET /docs/ws HTTP/1.1\r\n" + host_header(t.port()) +
                              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const int fd = connect_to(t.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, request));
  const std::string switched = read_until(fd, "\r\n\r\n");
  EXPECT_EQ(switched, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  for (const std::string& msg : std::vector<std::string>{"first frame", std::string(200000, 'x'), "last"}) {
    ASSERT_TRUE(send_all(fd, msg));
    std::string got;
    char buf[65536];
    while (got.size() < msg.size()) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(r, 0);
      got.append(buf, static_cast<std::size_t>(r));
    }
    EXPECT_EQ(got, msg);
  }
  // Closing our side ends the engine's side too, and the proxy lets go.
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
  ASSERT_EQ(engine.heads().size(), 1u);
  EXPECT_EQ(engine.heads()[0], request);
}

TEST(LocalHostProxy, QuietUpgradedConnectionOutlivesTheReadTimeout) {
  StandInEngine engine;
  HostLimits limits;
  limits.read_timeout = std::chrono::seconds(1);
  auto t = start_host(engine.port(), {}, limits);
  const int fd = connect_to(t.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "GET /docs/ws HTTP/1.1\r\n" + host_header(t.port()) +
                               "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n"));
  ASSERT_EQ(read_until(fd, "\r\n\r\n").find("HTTP/1.1 101 "), 0u);
  // Quiet for longer than a request may wait for its bytes: an editing
  // session that idles must not lose its way to the engine.
  std::this_thread::sleep_for(limits.read_timeout * 2 + std::chrono::milliseconds(500));
  ASSERT_TRUE(send_all(fd, "after the pause"));
  EXPECT_EQ(read_until(fd, "pause"), "after the pause");
  ::close(fd);
}

TEST(LocalHostProxy, BlockedPathsNeverReachTheEngine) {
  StandInEngine engine;
  auto t = start_host(engine.port());
  // Every spelling the engine might read as a blocked endpoint: encoded,
  // resolved, in other case, with "\", ";" or "#", encoded twice.
  for (const char* path : {"/docs/cool/adminws",
                           "/docs/cool/adminws/sub",
                           "/docs/cool/%63onvert-to/pdf",
                           "/docs//cool/adminws",
                           "/docs/cool/./adminws",
                           "/docs/browser/dist/admin/admin.html",
                           "/docs/cool/getMetrics",
                           "/docs/hosting/capabilities",
                           "/docs/../wopi/files/x",
                           "/docs/cool/adminws%2f..",
                           "/docs/hosting/capabilities%2f..",
                           "/docs/cool/adminws/..",
                           "/docs/cool/convert-to%2f..%2f..%2fcool/ws",
                           "/docs/COOL/ADMINWS",
                           "/docs/cool/getmetrics",
                           "/docs/cool\\adminws",
                           "/docs/cool/adminws;x",
                           "/docs/cool/%252e%252e/cool/adminws",
                           "/docs/cool/adminws#/../x",
                           "/docs/cool/adminws;/../x"}) {
    const Answer a = split_answer(
        round_trip(t.port(), std::string("GET ") + path + " HTTP/1.1\r\n" + host_header(t.port()) + "\r\n"));
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.body, R"({"error":"forbidden"})") << path;
  }
  EXPECT_EQ(t.ensure_calls->load(), 0);
  EXPECT_EQ(engine.state().connections.load(), 0);

  // The discovery document is not on the list, nor is the editor's socket,
  // whose path carries its file's address encoded.
  const Answer d = split_answer(round_trip(
      t.port(), "GET /docs/hosting/discovery HTTP/1.1\r\n" + host_header(t.port()) + "\r\n", false));
  EXPECT_EQ(d.status, 200);
  const Answer w =
      split_answer(round_trip(t.port(),
                              "GET /docs/cool/http%3A%2F%2F127.0.0.1%3A18000%2Fwopi%2Ffiles%2F0a1b2c"
                              "%3Faccess_token%3Dab12/ws?WOPISrc=x HTTP/1.1\r\n" +
                                  host_header(t.port()) + "\r\n",
                              false));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(engine.state().connections.load(), 2);
}

TEST(LocalHostProxy, NothingPastTheDeclaredBodyReachesTheEngine) {
  StandInEngine engine;
  auto t = start_host(engine.port());
  const std::string host = host_header(t.port());
  // What a page could pipeline behind an allowed request, hoping the proxy
  // copies it on as part of the first one.
  const std::string smuggled =
      "GET /docs/cool/adminws HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /docs/cool/getMetrics HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /docs/cool/convert-to/pdf HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;               // sent in one piece with `smuggled` behind it
    std::string body_seen_after_head;  // by the engine, for the bodies it does not decode itself
  };
  const Case cases[] = {
      {"upgrade answered without a 101",
       "GET /docs/hosting/discovery HTTP/1.1\r\n" + host + "Upgrade: x\r\n\r\n", ""},
      {"plain request", "GET /docs/echo HTTP/1.1\r\n" + host + "\r\n", ""},
      {"declared length", "POST /docs/echo HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", ""},
      {"chunked body with a trailer",
       "POST /docs/echo HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nT: 1\r\n\r\n",
       "5;x=1\r\nhello\r\n0\r\nT: 1\r\n\r\n"},
  };
  int finished = 0;
  for (const auto& c : cases) {
    const Answer a = split_answer(round_trip(t.port(), c.request + smuggled, false));
    EXPECT_EQ(a.status, 200) << c.what;
    auto after = engine.after_requests(++finished);
    ASSERT_TRUE(after) << c.what;
    EXPECT_EQ(after->back(), c.body_seen_after_head) << c.what;
  }
  EXPECT_EQ(engine.state().connections.load(), finished);
  for (const auto& head : engine.heads()) EXPECT_EQ(head.find("Host: x"), std::string::npos) << head;
}

TEST(LocalHostProxy, UpgradeBytesWaitForThe101) {
  StandInEngine engine;
  auto t = start_host(engine.port());
  const int fd = connect_to(t.port());
  ASSERT_GE(fd, 0);
  // A first frame sent at once behind the head goes on after the switch.
  ASSERT_TRUE(send_all(fd, "GET /docs/ws HTTP/1.1\r\n" + host_header(t.port()) +
                               "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\nearly frame"));
  const std::string got = read_until(fd, "early frame");
  EXPECT_EQ(got.find("HTTP/1.1 101 "), 0u) << got;
  EXPECT_NE(got.find("\r\n\r\nearly frame"), std::string::npos) << got;
  ::close(fd);
}

TEST(LocalHostProxy, AnEngineThatDoesNotAnswerHoldsNoSlot) {
  StandInEngine engine;
  HostLimits limits;
  limits.max_connections = 4;
  auto t = start_host(engine.port(), {}, limits);
  const std::string silent = "GET /docs/silent HTTP/1.1\r\n" + host_header(t.port()) + "\r\n";
  // Clients that leave while the engine is silent give their slots back.
  std::vector<int> clients;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    const int fd = connect_to(t.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, silent));
    clients.push_back(fd);
  }
  ASSERT_TRUE(eventually([&] { return engine.heads().size() == limits.max_connections; }));
  for (int fd : clients) ::close(fd);
  EXPECT_TRUE(eventually([&] { return t.host->open_connections() == 0; })) << t.host->open_connections();
  const Answer page =
      split_answer(round_trip(t.port(), "GET /desktop/doc HTTP/1.1\r\n" + host_header(t.port()) + "\r\n"));
  EXPECT_EQ(page.status, 200);

  // A client that stays is let go unanswered at its time limit.
  HostLimits quick;
  quick.read_timeout = std::chrono::seconds(1);
  auto q = start_host(engine.port(), {}, quick);
  const int fd = connect_to(q.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "GET /docs/silent HTTP/1.1\r\n" + host_header(q.port()) + "\r\n"));
  char byte;
  const ssize_t r = ::recv(fd, &byte, 1, 0);
  EXPECT_EQ(r, 0) << (r < 0 ? std::strerror(errno) : "an answer came");
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return q.host->open_connections() == 0; }));
}

TEST(LocalHostProxy, EngineThatCannotStartAnswers503) {
  auto t = start_host(std::nullopt);
  const Answer a =
      split_answer(round_trip(t.port(), "GET /docs/browser/x/cool.html HTTP/1.1\r\n" + host_header(t.port()) + "\r\n"));
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.head.substr(0, 33), "HTTP/1.1 503 Service Unavailable\r");
  EXPECT_EQ(a.body, R"({"error":"office_unavailable"})");
  EXPECT_EQ(t.ensure_calls->load(), 1);
}

// A connection's thread is kept for the next one: requests one after the
// other are served by the same few threads, not one new thread each.
TEST(LocalHostProxy, RequestsOneAfterTheOtherShareTheirThreads) {
  StandInEngine engine;
  struct Seen {
    std::mutex mutex;
    std::set<pid_t> threads;
  };
  auto seen = std::make_shared<Seen>();
  HostHooks hooks;
  // Asked on the thread that serves the connection.
  hooks.ready_engine_port = [seen, port = engine.port()] {
    std::lock_guard lock(seen->mutex);
    seen->threads.insert(::gettid());
    return std::optional<std::uint16_t>(port);
  };
  hooks.service_origin = "https://velbora.com";
  auto host = LocalHost::start(std::move(hooks));
  ASSERT_TRUE(host);
  const std::uint16_t port = (*host)->port();
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    const Answer a = split_answer(
        round_trip(port, "GET /docs/hosting/discovery HTTP/1.1\r\n" + host_header(port) + "\r\n", false));
    ASSERT_EQ(a.status, 200) << i;
  }
  std::lock_guard lock(seen->mutex);
  // One thread per request would be 40; a busy machine may need a few more
  // than the two that take turns.
  EXPECT_LE(seen->threads.size(), 8u);
}

}  // namespace
}  // namespace vb::local_host::test
