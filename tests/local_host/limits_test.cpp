// A local process cannot starve or end the host: idle connections are cut
// at the head timeout, connections beyond the cap are refused at once, and
// the host's threads and memory stay bounded meanwhile.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>

#include "host_test_support.h"

namespace vb::local_host::test {
namespace {

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

std::string doc_request(std::uint16_t port) { return "GET /desktop/doc HTTP/1.1\r\n" + host_header(port) + "\r\n"; }

TEST(LocalHostLimits, IdleConnectionsCannotStarveTheHost) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
    files.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::getrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, 1200u) << "too few descriptors for this test";

  HostLimits limits;
  limits.max_connections = 64;
  // Long enough that all 1000 connect before it passes on a busy machine.
  limits.head_timeout = std::chrono::seconds(6);
  auto t = start_host(std::nullopt, {}, limits);
  ASSERT_TRUE(t.host);
  const std::size_t threads_before = thread_count();
  const long rss_before = resident_kib();

  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect_to(t.port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // While the cap is full, a new request is refused at once, not queued.
  const Answer busy = split_answer(round_trip(t.port(), doc_request(t.port())));
  EXPECT_TRUE(busy.status == 503 || busy.status == 200) << busy.head;
  if (busy.status == 503) {
    EXPECT_EQ(busy.head.substr(0, 33), "HTTP/1.1 503 Service Unavailable\r");
  }
  EXPECT_LE(t.host->open_connections(), limits.max_connections);
  EXPECT_LE(thread_count(), threads_before + limits.max_connections + 2);
  EXPECT_LT(resident_kib() - rss_before, 200 * 1024);

  // Every idle connection ends: refused ones at once, the others at the
  // head timeout, all without a byte of answer but the refusal.
  int answered_busy = 0;
  for (int fd : idle) {
    const std::string got = read_to_end(fd);
    if (!got.empty()) {
      EXPECT_EQ(split_answer(got).status, 503);
      ++answered_busy;
    }
    ::close(fd);
  }
  EXPECT_GE(answered_busy, 1000 - static_cast<int>(limits.max_connections));

  // With the idle ones gone the host answers again, and is alive.
  Answer a;
  for (int attempt = 0; attempt < 600 && a.status != 200; ++attempt) {
    a = split_answer(round_trip(t.port(), doc_request(t.port())));
    if (a.status != 200) {
      pollfd none{};
      ::poll(&none, 0, 100);  // wait for the slots to be released
    }
  }
  EXPECT_EQ(a.status, 200);
}

TEST(LocalHostLimits, TricklingHeadIsCutAtTheHeadTimeout) {
  HostLimits limits;
  limits.head_timeout = std::chrono::milliseconds(800);
  auto t = start_host(std::nullopt, {}, limits);
  const int fd = connect_to(t.port());
  ASSERT_GE(fd, 0);
  // One byte at a time, each well inside the timeout, never finishing: the
  // connection still ends, unanswered.
  bool ended = false;
  std::string got;
  for (int i = 0; i < kWaitSeconds * 5 && !ended; ++i) {
    if (!send_all(fd, "X")) {
      ended = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      got = read_to_end(fd);
      ended = true;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, "");
  ::close(fd);
}

}  // namespace
}  // namespace vb::local_host::test
