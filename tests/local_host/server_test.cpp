// The listener over raw sockets: the exact bytes of its answers, its routes,
// the Host and Origin rules and the head and body limits.

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "local_host/local_host.h"

namespace vb::local_host::test {
namespace {

// Sends one request with the host's own Host header and returns the raw answer. The text in extra
// must be whole header lines, each with its line end, because the empty line that closes the head
// follows directly.
std::string get(std::uint16_t port, const std::string& target, const std::string& extra = "",
                const std::string& method = "GET") {
  return round_trip(port, method + " " + target + " HTTP/1.1\r\n" + host_header(port) + extra + "\r\n");
}

// The page is served without an engine, and a query on its address does not change the route.
TEST(LocalHostServer, DocumentPageExactBytes) {
  auto t = start_host(std::nullopt);
  ASSERT_TRUE(t.host);
  ASSERT_NE(t.port(), 0);
  const Answer a = split_answer(get(t.port(), "/desktop/doc?x=1&y"));
  // The length is taken from the body that arrived, so the header is checked against the bytes
  // really sent. The rest of the head must match to the byte, in this order.
  EXPECT_EQ(a.head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(a.body.size()) +
                "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
                "Content-Security-Policy: default-src 'none'; script-src 'none'; style-src 'self' 'unsafe-inline'; "
                "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; "
                "frame-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'\r\n\r\n");
  for (const char* part : {"<!doctype html>", "<html lang=\"en\">", "<meta charset=\"utf-8\">",
                           "width=device-width,initial-scale=1", "content=\"light dark\"", "<title>Velbora Docs</title>",
                           "#1e1e1e", "<body></body>"})
    EXPECT_NE(a.body.find(part), std::string::npos) << part;
  // The page carries no script of its own, in keeping with script-src 'none' in its policy.
  EXPECT_EQ(a.body.find("<script"), std::string::npos);
}

TEST(LocalHostServer, RoutesAndFixedAnswers) {
  auto t = start_host(std::nullopt, {"aa"});
  // The body {"error":"not_found"} is 21 bytes long, which is the Content-Length written here.
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 21\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n{\"error\":\"not_found\"}";
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const std::string h = host_header(t.port());
  // The order of checks shows in the answers. A blocked engine path gets 403 though no engine
  // runs, while an allowed one gets 503. A missing or unknown handle gets 401 before the file is
  // looked up; only the registered "aa" learns that "x" does not exist. The WOPI route answers its
  // 401 with an empty body.
  const Case cases[] = {
      {"GET\r\n" + h + "\r\n", 404, R"({"error":"not_found"})"},
      {"POST /desktop/doc HTTP/1.1\r\n" + h + "\r\n", 404, R"({"error":"not_found"})"},
      {"GET /desktop/doc/ HTTP/1.1\r\n" + h + "\r\n", 404, R"({"error":"not_found"})"},
      {"GET /docs HTTP/1.1\r\n" + h + "\r\n", 404, R"({"error":"not_found"})"},
      {"GET /docs/hosting/discovery HTTP/1.1\r\n" + h + "\r\n", 503, R"({"error":"office_unavailable"})"},
      {"GET /docs/cool/adminws HTTP/1.1\r\n" + h + "\r\n", 403, R"({"error":"forbidden"})"},
      {"GET /v1/office/files/x HTTP/1.1\r\n" + h + "\r\n", 401, R"({"error":"unauthorized"})"},
      {"GET /v1/office/files/x HTTP/1.1\r\n" + h + "X-Doc-Handle: bb\r\n\r\n", 401, R"({"error":"unauthorized"})"},
      {"GET /v1/office/files/x HTTP/1.1\r\n" + h + "x-doc-handle: aa\r\n\r\n", 404, R"({"error":"not_found"})"},
      {"GET /wopi/files/x HTTP/1.1\r\n" + h + "\r\n", 401, ""},
  };
  for (const auto& c : cases) {
    const Answer a = split_answer(round_trip(t.port(), c.request));
    EXPECT_EQ(a.status, c.status) << c.request;
    EXPECT_EQ(a.body, c.body) << c.request;
  }
  EXPECT_EQ(round_trip(t.port(), "GET /nothing HTTP/1.1\r\n" + h + "\r\n"), not_found);
}

TEST(LocalHostServer, HostAndOriginGuardEveryRoute) {
  auto t = start_host(std::nullopt);
  const std::string own = "Host: 127.0.0.1:" + std::to_string(t.port()) + "\r\n";
  struct Case {
    std::string headers;
    int status;
    std::string body;
  };
  // A status of 200 here only means that the caller passes the guard. The routes then give their
  // own answers, such as 503 without an engine or 401 without a token.
  const Case cases[] = {
      {"", 400, R"({"error":"bad_host"})"},
      {"Host: attacker.example:" + std::to_string(t.port()) + "\r\n", 400, R"({"error":"bad_host"})"},
      {"Host: localhost:" + std::to_string(t.port()) + "\r\n", 400, R"({"error":"bad_host"})"},
      {own + "Origin: https://attacker.example\r\n", 403, R"({"error":"forbidden"})"},
      {own + "Origin: https://velbora.com\r\n", 200, ""},
      {own + "Origin: http://127.0.0.1:" + std::to_string(t.port()) + "\r\n", 200, ""},
      {"Host: 127.0.0.1:18000\r\n", 200, ""},
      {own, 200, ""},
  };
  for (const auto& c : cases) {
    for (const char* target : {"/desktop/doc", "/docs/cool/ws", "/wopi/files/x"}) {
      const Answer a = split_answer(round_trip(t.port(), std::string("GET ") + target + " HTTP/1.1\r\n" + c.headers + "\r\n"));
      if (c.status == 200) {
        // Past the guard neither refusal may appear, whatever else the route answers.
        EXPECT_NE(a.status, 400) << c.headers << target;
        EXPECT_NE(a.status, 403) << c.headers << target;
      } else {
        EXPECT_EQ(a.status, c.status) << c.headers << target;
        EXPECT_EQ(a.body, c.body) << c.headers << target;
        if (c.status == 400) {
          EXPECT_EQ(a.head.substr(0, 25), "HTTP/1.1 400 Bad Request\r") << target;
        }
      }
    }
  }
  // Refused callers never reach the engine: only the four allowed ones asked.
  EXPECT_EQ(t.ensure_calls->load(), 4);
}

TEST(LocalHostServer, HeadLimitAndUnansweredFailures) {
  auto t = start_host(std::nullopt);
  // No end of the head within 65,536 bytes: closed without an answer.
  std::string big = "GET /desktop/doc HTTP/1.1\r\n" + host_header(t.port());
  while (big.size() < 70000) big += "X-Filler: " + std::string(100, 'a') + "\r\n";
  // Each filler line is 112 bytes, so this head ends a little above 70000 bytes and never has its
  // closing empty line.
  EXPECT_EQ(round_trip(t.port(), big), "");
  // Just under the limit the head is read.
  std::string fits = "GET /desktop/doc HTTP/1.1\r\n" + host_header(t.port());
  while (fits.size() < 60000) fits += "X-Filler: " + std::string(100, 'a') + "\r\n";
  // This one stops at no more than 60111 bytes before the empty line is added, which keeps it
  // below the limit.
  EXPECT_EQ(split_answer(round_trip(t.port(), fits + "\r\n")).status, 200);
  // Ending the stream mid-head, or sending nothing: no answer either.
  const int fd = connect_to(t.port());
  // Only the writing side is shut down afterwards, so the host sees the end of the stream while
  // the test can still read what it answers.
  send_all(fd, "GET /desktop/doc HTTP/1.1\r\n");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "");
  ::close(fd);
  // An empty request line is still a request: without a Host it is refused.
  EXPECT_EQ(split_answer(round_trip(t.port(), "\r\n\r\n")).status, 400);
}

// The host must gather the head over many reads. The four bytes that end it are written separately
// too, so looking for them within a single read would miss them.
TEST(LocalHostServer, HeadSplitAcrossManyWrites) {
  auto t = start_host(std::nullopt);
  const std::string request = "GET /desktop/doc HTTP/1.1\r\n" + host_header(t.port()) + "\r\n";
  std::vector<std::string> pieces;
  for (char c : request) pieces.emplace_back(1, c);
  EXPECT_EQ(split_answer(round_trip(t.port(), pieces)).status, 200);
}

}  // namespace
}  // namespace vb::local_host::test
