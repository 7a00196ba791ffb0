// Quitting stops the transfers of detached workers: one waiting for an
// answer that never comes, one whose body trickles in, and a sync transfer
// that watches its own progress. Quitting is one-way for the process, so
// this program holds one test.
#include "common/http_client.h"

#include "offline/sync_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vb;
using namespace std::chrono_literals;

namespace {

// A local server that reads each request and then either never answers or
// sends a body a byte at a time, until the client goes away.
class SlowServer {
 public:
  explicit SlowServer(bool trickle) : trickle_(trickle) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~SlowServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : peers_) t.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }
  // Waits until `n` requests have been read.
  bool wait_requests(int n) {
    std::unique_lock lock(mutex_);
    return seen_cv_.wait_for(lock, 60s, [&] { return seen_ >= n; });
  }

 private:
  void accept_loop() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      peers_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      ++seen_;
    }
    seen_cv_.notify_all();
    if (trickle_) {
      const char head[] = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n";
      bool open = send(c, head, sizeof head - 1, MSG_NOSIGNAL) > 0;
      while (open && !stop_) {
        std::this_thread::sleep_for(100ms);
        open = send(c, "x", 1, MSG_NOSIGNAL) > 0;
      }
    } else {
      // Never answers; the client's closing ends the read.
      while (!stop_ && read(c, buf, sizeof buf) > 0) {
      }
    }
    close(c);
  }

  bool trickle_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> peers_;
  std::mutex mutex_;
  std::condition_variable seen_cv_;
  int seen_ = 0;
};

CURLcode plain_get(const std::string& url) {
  auto client = http_client();
  if (!client) return CURLE_FAILED_INIT;
  curl_easy_setopt(client->get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      client->get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  return curl_easy_perform(client->get());
}

TEST(HttpQuit, EndsTransfersInFlightAndRefusesNewOnes) {
  SlowServer silent(false);
  SlowServer trickling(true);

  CURLcode silent_rc = CURLE_OK;
  CURLcode trickle_rc = CURLE_OK;
  Result<offline::HttpResponse> sync = err("not run");
  std::vector<std::thread> workers;
  workers.emplace_back([&] { silent_rc = plain_get(silent.url()); });
  workers.emplace_back([&] { trickle_rc = plain_get(trickling.url()); });
  // The sync transfer's stall watch has a window far longer than the test.
  workers.emplace_back([&] {
    sync = offline::http_exchange({.method = "GET", .url = silent.url()}, offline::transfer_limits(3600s));
  });
  // Every worker joins below whatever happens: a transfer that was never
  // seen is still ended by the quit.
  EXPECT_TRUE(silent.wait_requests(2));
  EXPECT_TRUE(trickling.wait_requests(1));

  // A generous limit: the point is that they end, not how fast.
  EXPECT_TRUE(http_quit(60s));
  for (auto& w : workers) w.join();
  EXPECT_EQ(silent_rc, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(trickle_rc, CURLE_ABORTED_BY_CALLBACK);
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error(), curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));

  EXPECT_TRUE(http_quitting());
  auto late = http_client();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the program is quitting");
  // Nothing is left to wait for.
  EXPECT_TRUE(http_quit(0ms));
}

}  // namespace
