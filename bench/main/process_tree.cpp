/*
 * Finds the processes below a started program through /proc, adds up the memory they hold, and
 * starts and ends such programs. The tree is scanned afresh for every measurement and again when
 * it is ended, so two calls may see different processes. Memory is read in two ways: proportional
 * set sizes, which can simply be summed, and sets of physical frame numbers, whose union counts a
 * shared page once. A process that ends between the scan and the reading adds nothing, as its
 * files no longer open. The process id that spawn_piped returns is a direct child, which end_tree
 * needs in order to reap it.
 */
#include "process_tree.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_set>

// Passed on to posix_spawn, so a variable the caller sets just before spawn_piped reaches the
// child.
extern char** environ;

namespace vb::bench {
namespace {

struct ProcInfo {
  pid_t parent = 0;
  char state = '?';
};

std::map<pid_t, ProcInfo> all_processes() {
  std::map<pid_t, ProcInfo> procs;
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  if (!dir) return procs;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_ascii_isdigit(name[0])) continue;
    std::ifstream stat(std::string("/proc/") + name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may hold spaces and parentheses: read after the last ')'.
    const auto close = line.rfind(')');
    // An empty line, from a process that has just ended, is skipped here, and the length check
    // keeps substr in range. In "12 (a) b) S 7" the last ')' is at 8, so the rest starts at 10
    // with the state S, then the parent 7.
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    ProcInfo info;
    rest >> info.state >> info.parent;
    procs[static_cast<pid_t>(std::atoi(name))] = info;
  }
  g_dir_close(dir);
  return procs;
}

// A zombie stays listed in /proc until its parent reaps it, so it counts as gone; otherwise
// end_tree would wait for it until the deadline.
bool alive(pid_t pid) {
  auto procs = all_processes();
  auto it = procs.find(pid);
  return it != procs.end() && it->second.state != 'Z' && it->second.state != 'X';
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, info] : all_processes()) children.emplace(info.parent, pid);
  std::vector<pid_t> tree{root};
  // The vector is both result and work queue, walked by index because push_back may move its
  // elements. If 10 started 11 and 12, and 11 started 13, it grows to 10, 11, 12, 13.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

double tree_pss_mib(pid_t root) {
  long long kib = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    // The colon keeps out longer names such as "Pss_Anon:". atoll skips the blanks and stops
    // before "kB".
    while (std::getline(rollup, line))
      if (line.rfind("Pss:", 0) == 0) kib += std::atoll(line.c_str() + 4);
  }
  return static_cast<double>(kib) / 1024.0;
}

namespace {

// The physical frames of `pid`'s resident pages; empty when they are hidden.
std::unordered_set<std::uint64_t> resident_frames(pid_t pid) {
  constexpr std::uint64_t kPresent = 1ull << 63, kFrameMask = (1ull << 55) - 1;
  const long page = sysconf(_SC_PAGESIZE);
  std::unordered_set<std::uint64_t> frames;
  const std::string base = "/proc/" + std::to_string(pid);
  const int pagemap = open((base + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return frames;
  // Only the mappings with resident pages: web processes reserve tens of
  // GiB of address space they never touch.
  std::ifstream smaps(base + "/smaps");
  std::string line;
  // Both outlive one pass of the loop: a mapping's first line sets them, and its later Rss line
  // uses them.
  unsigned long long from = 0, to = 0;
  std::vector<std::uint64_t> entries;
  bool any_frame = false;
  while (std::getline(smaps, line)) {
    // A mapping's first line: "from-to perms offset dev inode path".
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) continue;
    long long rss_kib = 0;
    if (std::sscanf(line.c_str(), "Rss: %lld kB", &rss_kib) != 1 || rss_kib == 0 || to <= from) continue;
    // In slices: a reservation with a few resident pages may span GiBs.
    constexpr std::uint64_t kSlice = 1 << 16;
    const std::uint64_t first = from / static_cast<std::uint64_t>(page),
                        end = to / static_cast<std::uint64_t>(page);
    // Page numbers index pagemap, which has 8 bytes per page: with 4 KiB pages, address 0x7000 is
    // page 7, at offset 56. A full slice is 65536 entries, so the buffer stays at 512 KiB.
    for (std::uint64_t at = first; at < end; at += kSlice) {
      entries.resize(static_cast<std::size_t>(std::min(kSlice, end - at)));
      const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
      // A short read gives up the rest of this mapping only; frames already gathered stay.
      if (pread(pagemap, entries.data(), static_cast<std::size_t>(bytes), static_cast<off_t>(at * 8)) !=
          bytes)
        break;
      for (std::uint64_t e : entries) {
        if (!(e & kPresent)) continue;
        const std::uint64_t frame = e & kFrameMask;
        any_frame = any_frame || frame != 0;
        frames.insert(frame);
      }
    }
  }
  close(pagemap);
  // Without the right to see frame numbers every frame reads as 0.
  if (!any_frame) frames.clear();
  return frames;
}

ProcessPages process_pages(pid_t pid) {
  ProcessPages p;
  p.pid = pid;
  const std::string base = "/proc/" + std::to_string(pid);
  {
    std::ifstream cmdline(base + "/cmdline");
    std::string argv0;
    // Arguments are separated by NUL bytes, so this reads just the program's path.
    std::getline(cmdline, argv0, '\0');
    const auto slash = argv0.rfind('/');
    p.name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  }
  {
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    // After the command name: state is field 3, the start time field 22.
    const auto close_paren = line.rfind(')');
    if (close_paren != std::string::npos) {
      std::istringstream rest(line.substr(close_paren + 1));
      std::string field;
      // The text after ')' begins with field 3, so counting starts there; a line that ends early
      // leaves the start time at 0.
      for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) p.started = std::strtoull(field.c_str(), nullptr, 10);
    }
  }
  std::ifstream rollup(base + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.rfind("Pss:", 0) == 0) p.pss_kib += std::atoll(line.c_str() + 4);
  p.frames = resident_frames(pid);
  return p;
}

}  // namespace

std::vector<ProcessPages> tree_pages(pid_t root) {
  std::vector<ProcessPages> out;
  for (pid_t pid : process_tree(root)) out.push_back(process_pages(pid));
  return out;
}

bool frames_readable(const std::vector<ProcessPages>& processes) {
  return std::any_of(processes.begin(), processes.end(),
                     [](const ProcessPages& p) { return !p.frames.empty(); });
}

double pages_mib(const std::vector<const ProcessPages*>& processes) {
  bool frames = false;
  long long pss_kib = 0;
  std::unordered_set<std::uint64_t> all;
  for (const ProcessPages* p : processes) {
    frames = frames || !p->frames.empty();
    pss_kib += p->pss_kib;
    all.insert(p->frames.begin(), p->frames.end());
  }
  // One process with frames is enough to choose the union. Frames {1,2,3} and {3,4} make 4 pages,
  // 16 KiB at 4 KiB each.
  if (!frames) return static_cast<double>(pss_kib) / 1024.0;
  return static_cast<double>(all.size()) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::optional<double> tree_resident_mib(pid_t root) {
  const std::vector<ProcessPages> tree = tree_pages(root);
  // Unlike pages_mib, this answers nothing rather than falling back to proportional sizes, a
  // different measure.
  if (!frames_readable(tree)) return std::nullopt;
  std::vector<const ProcessPages*> all;
  for (const auto& p : tree) all.push_back(&p);
  return pages_mib(all);
}

void end_tree(pid_t root) {
  // Listed before any signal: once a parent dies its children get a new parent and can't be found
  // from the root.
  const std::vector<pid_t> tree = process_tree(root);
  for (pid_t pid : tree) kill(pid, SIGTERM);
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  int status = 0;
  bool root_reaped = false;
  for (;;) {
    // Reaping works once, so the flag stops further calls. The root is judged by this alone, hence
    // the scan below starts at 1.
    if (!root_reaped && waitpid(root, &status, WNOHANG) == root) root_reaped = true;
    bool any = !root_reaped;
    for (std::size_t i = 1; i < tree.size() && !any; ++i) any = alive(tree[i]);
    if (!any) return;
    if (g_get_monotonic_time() > deadline) break;
    g_usleep(20 * 1000);
  }
  for (pid_t pid : tree) kill(pid, SIGKILL);
  if (!root_reaped) waitpid(root, &status, 0);
}

pid_t spawn_piped(const std::vector<std::string>& args, int* out_fd, bool keep_stderr) {
  int fds[2] = {-1, -1};
  if (out_fd && pipe(fds) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!keep_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // No search through PATH is made, so the first argument must be a path, and the list must not be
  // empty.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out_fd) {
    // While the parent held the write end, a reader would never see end of file after the child
    // ends. On success the caller owns the read end.
    close(fds[1]);
    if (rc != 0) close(fds[0]);
    else *out_fd = fds[0];
  }
  return rc == 0 ? pid : 0;
}

}  // namespace vb::bench
