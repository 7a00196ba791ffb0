#pragma once
// A debugging aid for slow starts, off unless VB_STARTUP_TRACE names a file:
// each mark appends "<monotonic µs> <what>" to it (one write per line, so
// threads do not interleave), on the clock a starting program can compare
// with its own. While tracing, a watcher notes every time the main loop
// answers late, with the system call the main thread sat in, so a start that
// waited on something shows what it was.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace vb::platform {

inline int startup_trace_fd() {
  static const int fd = [] {
    const char* path = std::getenv("VB_STARTUP_TRACE");
    if (!path || !*path) return -1;
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }();
  return fd;
}

inline bool startup_tracing() { return startup_trace_fd() >= 0; }

inline void trace_startup(std::string_view what) {
  const int fd = startup_trace_fd();
  if (fd < 0) return;
  std::string line = std::to_string(g_get_monotonic_time());
  line += ' ';
  line += what;
  line += '\n';
  (void)!write(fd, line.data(), line.size());
}

namespace startup_trace_detail {

inline std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace startup_trace_detail

// Called on the main thread; watches the main loop for `seconds`.
inline void watch_main_loop_while_starting(int seconds) {
  if (!startup_tracing()) return;
  const long main_tid = static_cast<long>(gettid());
  std::thread([main_tid, seconds] {
    using startup_trace_detail::first_line;
    const std::string task = "/proc/self/task/" + std::to_string(main_tid);
    auto answered = std::make_shared<std::atomic<gint64>>(g_get_monotonic_time());
    const gint64 end = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    constexpr gint64 kLate = 250 * 1000;
    gint64 stalled_since = 0, next_sample = 0;
    while (g_get_monotonic_time() < end) {
      // Always queued, even before the loop runs.
      g_idle_add_full(
          G_PRIORITY_HIGH,
          [](gpointer data) {
            static_cast<std::shared_ptr<std::atomic<gint64>>*>(data)->get()->store(g_get_monotonic_time());
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<std::atomic<gint64>>(answered),
          [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<gint64>>*>(data); });
      g_usleep(50 * 1000);
      const gint64 now = g_get_monotonic_time(), last = answered->load();
      if (now - last > kLate) {
        // A sample at once and then each second of a long stall.
        if (!stalled_since || now >= next_sample) {
          if (!stalled_since) stalled_since = last;
          next_sample = now + G_USEC_PER_SEC;
          trace_startup("main loop late: syscall " + first_line(task + "/syscall") + " wchan " +
                        first_line(task + "/wchan"));
        }
      } else if (stalled_since) {
        trace_startup("main loop answered again after " + std::to_string((last - stalled_since) / 1000) +
                      " ms");
        stalled_since = 0;
      }
    }
  }).detach();
}

}  // namespace vb::platform
