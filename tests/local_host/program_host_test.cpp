// The shipped program's local document host on this platform, where the
// editing engine never runs: it serves the document page and answers the
// rest with its fixed refusals, to well-formed callers and others alike.

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "host_test_support.h"
#include "support/main_loop_wait.h"
#include "support/program_run.h"

namespace vb::local_host::test {
namespace {

// The loopback ports the process listens on: its socket descriptors matched
// against the kernel's table of listening TCP sockets.
std::vector<std::uint16_t> listening_ports(const std::string& pid) {
  std::set<std::string> inodes;
  const std::string fd_dir = "/proc/" + pid + "/fd";
  if (DIR* d = ::opendir(fd_dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      char target[256];
      // readlink does not terminate the string, so the link is built from the returned length.
      // Entries that are not links, such as "." and "..", fail here and are skipped.
      const ssize_t n = ::readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string link(target, static_cast<std::size_t>(n));
      // A link reads "socket:[48213]": 14 characters, so substr(8, 5) leaves the bare inode
      // "48213", the form the kernel table uses.
      if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
    }
    ::closedir(d);
  }
  std::vector<std::uint16_t> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line holds column titles, not a socket.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (state == "0A" && local.rfind("0100007F:", 0) == 0 && inodes.count(inode))
      ports.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
  }
  return ports;
}

// Each header passed in must end with its own CRLF, because the blank line that closes the head is
// appended directly.
std::string get(std::uint16_t port, const std::string& target, const std::string& headers) {
  return round_trip(port, "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n");
}

TEST(ProgramLocalHost, FixedAnswersOnThisPlatform) {
  vb::test::ProgramRun program({});
  ASSERT_GT(program.pid(), 0);
  const std::string pid = std::to_string(program.pid());

  std::uint16_t port = 0;
  vb::test::wait_until(
      [&] {
        // The program may listen on several loopback ports, so the host is recognised by its
        // answer to the document page. The ports are read afresh on each try, since the listener
        // may appear late.
        for (std::uint16_t p : listening_ports(pid))
          if (split_answer(get(p, "/desktop/doc", host_header(p))).status == 200) port = p;
        return port != 0;
      },
      std::chrono::seconds(kWaitSeconds));
  ASSERT_NE(port, 0) << "no local document host found";

  const std::string h = host_header(port);
  struct Case {
    std::string target;
    std::string headers;
    int status;
    std::string body;
  };
  // The 200 row's empty body is a placeholder that is not compared, while the empty body of the
  // /wopi/ row is. That row also names a port other than the host's own and still expects 401, not
  // bad_host. "%63" decodes to "c".
  const Case cases[] = {
      {"/desktop/doc", h, 200, ""},
      {"/docs/cool/adminws", h, 403, R"({"error":"forbidden"})"},
      {"/docs/cool/%63onvert-to/pdf", h, 403, R"({"error":"forbidden"})"},
      {"/docs/hosting/discovery", h, 503, R"({"error":"office_unavailable"})"},
      {"/docs/browser/x/cool.html", h, 503, R"({"error":"office_unavailable"})"},
      {"/v1/office/files/x", h + "X-Doc-Handle: " + std::string(32, 'a') + "\r\n", 401, R"({"error":"unauthorized"})"},
      {"/wopi/files/x?access_token=t", "Host: 127.0.0.1:18000\r\n", 401, ""},
      {"/elsewhere", h, 404, R"({"error":"not_found"})"},
      {"/desktop/doc", "Host: rebound.example:" + std::to_string(port) + "\r\n", 400, R"({"error":"bad_host"})"},
      {"/desktop/doc", h + "Origin: https://page.example\r\n", 403, R"({"error":"forbidden"})"},
  };
  for (const auto& c : cases) {
    const Answer a = split_answer(get(port, c.target, c.headers));
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.headers;
    if (c.status != 200) {
      EXPECT_EQ(a.body, c.body) << c.target;
    }
  }
  // Idle and broken callers leave it serving.
  const int idle = connect_to(port);
  // 70000 bytes with no blank line never form a complete head. The empty result also proves the
  // connection was made, as round_trip returns "<no connection>" otherwise.
  EXPECT_EQ(round_trip(port, std::string(70000, 'x')), "");
  EXPECT_EQ(split_answer(get(port, "/desktop/doc", h)).status, 200);
  if (idle >= 0) ::close(idle);
  EXPECT_GT(program.pid(), 0) << "the program ended: " << program.output();
}

}  // namespace
}  // namespace vb::local_host::test
