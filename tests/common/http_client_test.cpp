/*
 * Checks the cookie header meant for the service and what a client from http_client() really sends
 * and refuses. The cookie rules are tested on plain lists. For the client, a thread answers one
 * request on a loopback socket and records it, and the test reads that record only after joining
 * the thread, as no lock guards it. A second client shows that a file address is refused.
 */
#include "common/http_client.h"

#include "common/cookie_rules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace vb;

namespace {

// Without qor_session there is no header at all; with it, the other cookies go along in their
// given order. Of two with that name the first counts.
TEST(ServiceCookies, HeaderOnlyWithASessionCookie) {
  using V = std::vector<CookiePair>;
  EXPECT_FALSE(service_cookie_header(std::nullopt));
  EXPECT_FALSE(service_cookie_header(V{}));
  EXPECT_FALSE(service_cookie_header(V{{"theme", "dark"}, {"lang", "en"}}));
  EXPECT_EQ(service_cookie_header(V{{"theme", "dark"}, {"qor_session", "s1"}, {"lang", "en"}}),
            "theme=dark; qor_session=s1; lang=en");
  EXPECT_EQ(find_session_cookie(V{{"qor_session", "a"}, {"qor_session", "b"}})->value, "a");
}

// One real request to a socket of our own shows what the client sends.
TEST(HttpClient, SendsTheProgramsUserAgent) {
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(srv, 1), 0);
  socklen_t len = sizeof addr;
  // The port was left at 0, so the system chose one at bind; this reads it back for the address.
  getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string request;
  std::thread server([&] {
    int c = accept(srv, nullptr, nullptr);
    char buf[4096];
    // The request may arrive in pieces, so the whole text is searched for the blank line each
    // time.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const char reply[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!write(c, reply, sizeof reply - 1);
    close(c);
  });
  auto client = http_client();
  ASSERT_TRUE(client) << client.error();
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1/x";
  curl_easy_setopt(client->get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(client->get(), CURLOPT_TIMEOUT, 10L);
  EXPECT_EQ(curl_easy_perform(client->get()), CURLE_OK);
  server.join();
  close(srv);
  EXPECT_NE(request.find("\r\nUser-Agent: Velbora-Desktop/1.4.3 engine-pack\r\n"), std::string::npos) << request;

  // Only the web: another scheme is refused before anything is read.
  auto other = http_client();
  ASSERT_TRUE(other);
  curl_easy_setopt(other->get(), CURLOPT_URL, "file:///etc/hostname");
  EXPECT_EQ(curl_easy_perform(other->get()), CURLE_UNSUPPORTED_PROTOCOL);
}

}  // namespace
