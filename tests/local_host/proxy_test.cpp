// The proxy to the editing engine, against a stand-in engine: the head
// rewrite both ways, an upgrade with bytes flowing both ways after its 101,
// and the block list that never reaches (or starts) the engine.

#include <gtest/gtest.h>

#include <chrono>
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
  const Answer a = split_answer(round_trip(t.port(), {request, body.substr(0, 1000), body.substr(1000)}));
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
  for (const char* path : {"/docs/cool/adminws", "/docs/cool/adminws/sub", "/docs/cool/%63onvert-to/pdf",
                           "/docs//cool/adminws", "/docs/cool/./adminws", "/docs/browser/dist/admin/admin.html",
                           "/docs/cool/getMetrics", "/docs/hosting/capabilities", "/docs/../wopi/files/x"}) {
    const Answer a = split_answer(
        round_trip(t.port(), std::string("GET ") + path + " HTTP/1.1\r\n" + host_header(t.port()) + "\r\n"));
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.body, R"({"error":"forbidden"})") << path;
  }
  EXPECT_EQ(t.ensure_calls->load(), 0);
  EXPECT_EQ(engine.state().connections.load(), 0);

  // The discovery document is not on the list.
  const Answer d = split_answer(
      round_trip(t.port(), "GET /docs/hosting/discovery HTTP/1.1\r\n" + host_header(t.port()) + "\r\n"));
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(engine.state().connections.load(), 1);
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

}  // namespace
}  // namespace vb::local_host::test
