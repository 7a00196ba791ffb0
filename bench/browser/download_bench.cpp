// A large download in the browser against a bare WebKitGTK view and curl
// fetching the same file from the same local host in the same run (goal: the
// browser at least 0.9x the bare view's throughput):
//   - throughput, from the host receiving the request until the whole file
//     is in place under its final name (the browser's tab, like a user
//     typing the address, turns the answer into a download; curl writes the
//     body to a file in the same folder);
//   - the CPU time of the browser's own process during the download, and of
//     its whole process tree (the web engine's network process receives and
//     writes the file), beside curl's.
// The host is started here: plain HTTP on 127.0.0.1 with the file sent by
// sendfile(2), so the host is never what limits either client.
//
// Run inside the test desktop (the browser needs a display):
//   tests/desktop/run-in-desktop build/bench/browser/bench_browser_download [--mib N] [--runs N] [--stderr]
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../main/process_tree.h"
#include "bench_figures.h"

extern char** environ;

namespace {

using vb::bench::end_tree;
using vb::bench::load_average;
using vb::bench::median;
using vb::bench::median_of;
using vb::bench::process_tree;

constexpr const char* kFileName = "big.bin";

double now_s() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// The local host: GET /big.bin?id=K answers the file (from an offset with
// "range: bytes=N-"), and notes when each id's request arrived.
class FileHost {
 public:
  explicit FileHost(std::string path) : path_(std::move(path)) {}
  ~FileHost() {
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) close(listener_);
    // The clients are gone by now, so every connection ends soon.
    while (connections_.load() > 0) g_usleep(1000);
  }

  bool start() {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) return false;
    size_ = static_cast<std::uint64_t>(st.st_size);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return false;
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
  }

  std::string url(int id) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + kFileName + "?id=" + std::to_string(id);
  }
  std::optional<double> arrival(int id) {
    std::lock_guard lock(mutex_);
    auto it = arrivals_.find(id);
    return it == arrivals_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A connection of its own each: a client may open one ahead and leave
      // it idle.
      ++connections_;
      std::thread([this, fd] {
        serve(fd);
        close(fd);
        --connections_;
      }).detach();
    }
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const double arrived = now_s();
    std::istringstream lines(head);
    std::string method, target;
    lines >> method >> target;
    std::uint64_t from = 0;
    std::string line;
    while (std::getline(lines, line)) {
      std::string lower(line);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (lower.rfind("range: bytes=", 0) == 0) from = std::strtoull(lower.c_str() + 13, nullptr, 10);
    }
    const std::string prefix = std::string("/") + kFileName;
    if (method != "GET" || target.rfind(prefix, 0) != 0 || from > size_) {
      const char* no = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(fd, no, std::strlen(no), MSG_NOSIGNAL);
      return;
    }
    if (const auto q = target.find("?id="); q != std::string::npos) {
      std::lock_guard lock(mutex_);
      arrivals_[std::atoi(target.c_str() + q + 4)] = arrived;
    }
    std::string answer = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"";
    answer += kFileName;
    answer +=
        "\"\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
        std::to_string(size_ - from) + "\r\n";
    if (from > 0)
      answer += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size_ - 1) + "/" +
                std::to_string(size_) + "\r\n";
    answer += "\r\n";
    if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
    const int file = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    off_t offset = static_cast<off_t>(from);
    while (static_cast<std::uint64_t>(offset) < size_) {
      const ssize_t n = sendfile(fd, file, &offset, size_ - static_cast<std::uint64_t>(offset));
      if (n <= 0 && errno != EINTR) break;
    }
    close(file);
    shutdown(fd, SHUT_WR);
    // Lets the client read to the end before the connection goes.
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

  std::string path_;
  std::uint64_t size_ = 0;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::map<int, double> arrivals_;
};

// CPU seconds (user and system) that `pid` has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // Fields after the name: state is the 3rd of the line; utime and stime the
  // 14th and 15th.
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double tree_cpu_seconds(pid_t root) {
  double sum = 0;
  for (pid_t pid : process_tree(root)) sum += cpu_seconds(pid);
  return sum;
}

std::optional<std::uint64_t> size_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool make_file(const std::string& path, std::uint64_t bytes) {
  // Varied bytes, written out: nothing sparse or compressible on the way.
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + 3) % 251);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t done = 0; done < bytes; done += block.size())
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
  return static_cast<bool>(out);
}

struct Sample {
  double seconds = 0;   // request received → file complete
  double from_ask = 0;  // asked → file complete
  double own_cpu = 0;   // the client's own process
  double tree_cpu = 0;  // with everything it started
};

// curl into `dest`; its CPU from the kernel's account of the child.
bool run_curl(FileHost& host, int id, const std::string& dest, Sample& out) {
  const std::string url = host.url(id);
  const char* argv[] = {"curl", "-s", "-f", "-o", dest.c_str(), url.c_str(), nullptr};
  const double asked = now_s();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const double done = now_s();
  const auto arrived = host.arrival(id);
  if (!arrived) return false;
  out.seconds = done - *arrived;
  out.from_ask = done - asked;
  out.own_cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  out.tree_cpu = out.own_cpu;
  return true;
}

// The browser's tab asked for the address; done when the engine has moved
// its part file over the destination with every byte.
bool run_browser(FileHost& host, int id, pid_t program, int program_stdin, const std::string& dest,
                 std::uint64_t bytes, Sample& out) {
  const std::string part = dest + ".wkdownload";
  const std::string line = "tab " + host.url(id) + "\n";
  const double own_before = cpu_seconds(program), tree_before = tree_cpu_seconds(program);
  const double asked = now_s();
  if (write(program_stdin, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  const gint64 deadline = g_get_monotonic_time() + 600 * G_USEC_PER_SEC;
  for (;;) {
    if (size_of(dest) == bytes && !size_of(part)) break;
    if (g_get_monotonic_time() > deadline) return false;
    g_usleep(2000);
  }
  const double done = now_s();
  out.own_cpu = cpu_seconds(program) - own_before;
  out.tree_cpu = tree_cpu_seconds(program) - tree_before;
  const auto arrived = host.arrival(id);
  if (!arrived) return false;
  out.seconds = done - *arrived;
  out.from_ask = done - asked;
  return true;
}

void remove_tree(const std::string& dir) {
  gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(dir.c_str()),
                   nullptr};
  g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr,
               nullptr);
}

// A browser started once on a fresh profile, for every run; its Downloads
// folder is `profile`/Downloads.
struct Browser {
  const char* name;
  std::string program;
  std::string profile;
  pid_t pid = 0;
  int input = -1;

  bool start(bool keep_stderr) {
    g_mkdir_with_parents((profile + "/Downloads").c_str(), 0700);
    gchar** env = g_get_environ();
    for (const auto& [k, v] :
         std::vector<std::pair<std::string, std::string>>{{"HOME", profile},
                                                          {"XDG_DATA_HOME", profile + "/data"},
                                                          {"XDG_CACHE_HOME", profile + "/cache"},
                                                          {"XDG_CONFIG_HOME", profile + "/config"}})
      env = g_environ_setenv(env, k.c_str(), v.c_str(), TRUE);
    gchar* args[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>("about:blank"), nullptr};
    GPid spawned = 0;
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          (keep_stderr ? 0 : G_SPAWN_STDERR_TO_DEV_NULL));
    const gboolean ok = g_spawn_async_with_pipes(nullptr, args, env, flags, nullptr, nullptr, &spawned,
                                                 &input, nullptr, nullptr, nullptr);
    g_strfreev(env);
    pid = ok ? spawned : 0;
    return ok;
  }
  void stop() {
    if (input >= 0) close(input), input = -1;
    if (pid) end_tree(pid), pid = 0;
  }
  std::string destination() const { return profile + "/Downloads/" + kFileName; }
};

}  // namespace

int main(int argc, char** argv) {
  int mib = 500, runs = 3;
  bool keep_stderr = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mib" && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
      mib = std::atoi(argv[++i]);
    else if (a == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
      runs = std::atoi(argv[++i]);
    else if (a == "--stderr")
      keep_stderr = true;
    else
      return std::fputs("usage: bench_browser_download [--mib N] [--runs N] [--stderr]\n", stderr), 2;
  }
  if (!g_getenv("DISPLAY"))
    return std::fputs("no display: run inside tests/desktop/run-in-desktop\n", stderr), 1;
  signal(SIGPIPE, SIG_IGN);
  gchar* here = g_path_get_dirname(argv[0]);
  const std::string bin = here;
  g_free(here);

  gchar* made = g_dir_make_tmp("vb-download-bench-XXXXXX", nullptr);
  if (!made) return std::fputs("no temporary folder\n", stderr), 1;
  const std::string dir = made;
  g_free(made);
  const std::uint64_t bytes = static_cast<std::uint64_t>(mib) << 20;
  const std::string source = dir + "/served.bin";
  const std::string curl_dir = dir + "/curl";
  g_mkdir_with_parents(curl_dir.c_str(), 0700);
  if (!make_file(source, bytes))
    return remove_tree(dir), std::fputs("cannot write the file to serve\n", stderr), 1;

  // The program, and the least a WebKitGTK program does to download: what
  // the engine itself costs.
  std::vector<Browser> browsers{{"velbora", bin + "/bench_browser_program", dir + "/velbora"},
                                {"bare WebKitGTK", bin + "/bench_browser_bare_download", dir + "/bare"}};
  std::vector<std::vector<Sample>> samples(browsers.size() + 1);  // curl last
  int failed = 0;
  const double load_before = load_average();
  {
    FileHost host(source);
    if (!host.start()) return remove_tree(dir), std::fputs("cannot start the local host\n", stderr), 1;
    for (auto& b : browsers)
      if (!b.start(keep_stderr)) {
        std::fprintf(stderr, "cannot start %s\n", b.name);
        failed = 1;
      }
    int id = 0;
    // One unmeasured round first: a browser's first tab starts its engine
    // processes, and the file enters the page cache.
    for (int round = -1; round < runs && !failed; ++round) {
      for (std::size_t i = 0; i < browsers.size() && !failed; ++i) {
        Sample a;
        const std::string dest = browsers[i].destination();
        if (!run_browser(host, ++id, browsers[i].pid, browsers[i].input, dest, bytes, a)) {
          std::fprintf(stderr, "%s: the download did not complete\n", browsers[i].name);
          failed = 1;
        }
        unlink(dest.c_str());
        if (round >= 0) samples[i].push_back(a);
      }
      Sample c;
      const std::string curls = curl_dir + "/" + kFileName;
      if (!failed && (!run_curl(host, ++id, curls, c) || size_of(curls) != bytes)) {
        std::fputs("curl failed\n", stderr);
        failed = 1;
      }
      unlink(curls.c_str());
      if (round >= 0) samples.back().push_back(c);
    }
    for (auto& b : browsers) b.stop();
  }
  remove_tree(dir);
  if (failed) return 1;

  std::printf(
      "download of %d MiB from a local host, median of %d runs; load average %.1f before, %.1f after\n", mib,
      runs, load_before, load_average());
  const auto& curl = samples.back();
  const double curl_rate = mib / median_of(curl, &Sample::seconds);
  // The engine's own download path (network process to the program over its
  // channel, then written by the engine) is what a WebKitGTK program cannot
  // pass by and still be a WebKit download, so the goal is set against the
  // bare view: the program must add nothing to it. curl shows the ceiling.
  const double bare_rate = mib / median_of(samples[1], &Sample::seconds);
  std::printf("  %-16s %12s %10s %10s %12s %12s\n", "", "throughput", "vs bare", "vs curl", "own CPU", "tree CPU");
  for (std::size_t i = 0; i <= browsers.size(); ++i) {
    const auto& s = samples[i];
    const double rate = mib / median_of(s, &Sample::seconds);
    const bool is_curl = i == browsers.size();
    std::printf("  %-16s %6.1f MiB/s %9.2fx %9.2fx %10.3f s %10.3f s   (%.3f s from the ask)\n",
                is_curl ? "curl" : browsers[i].name, rate, rate / bare_rate, rate / curl_rate,
                median_of(s, &Sample::own_cpu), median_of(s, &Sample::tree_cpu), median_of(s, &Sample::from_ask));
  }
  const double ratio = (mib / median_of(samples[0], &Sample::seconds)) / bare_rate;
  std::printf("  goal: velbora >= 0.9x the bare WebKitGTK view's throughput: %.2fx, %s\n", ratio,
              ratio >= 0.9 ? "met" : "NOT met");
  std::printf("  own CPU: velbora %.3f s beside the bare view's %.3f s; throughput from the request's arrival to "
              "the whole file in place\n",
              median_of(samples[0], &Sample::own_cpu), median_of(samples[1], &Sample::own_cpu));
  return 0;
}
