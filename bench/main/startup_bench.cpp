// Start-up cost of the program against a bare WebKitGTK program: time from
// exec to the first finished page load, and the proportional set size of the
// whole process tree (program, web and network processes) once loaded.
// Median of 7 runs each, taken in turns. Run it inside the test desktop:
//   tests/desktop/run-in-desktop build/bench/main/startup_bench [PROGRAM] [ARG]
// Without PROGRAM it measures the framework program on the start page;
// "--minimal" gives that program an empty page instead.
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double seconds = 0;
  double pss_mib = 0;
};

std::map<int, std::vector<int>> children_by_parent() {
  std::map<int, std::vector<int>> tree;
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  if (!dir) return tree;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_ascii_isdigit(name[0])) continue;
    std::ifstream stat(std::string("/proc/") + name + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    tree[ppid].push_back(std::atoi(name));
  }
  g_dir_close(dir);
  return tree;
}

double tree_pss_mib(int root) {
  auto tree = children_by_parent();
  std::vector<int> todo{root};
  long long kib = 0;
  while (!todo.empty()) {
    int pid = todo.back();
    todo.pop_back();
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
      if (line.rfind("Pss:", 0) == 0) kib += std::atoll(line.c_str() + 4);
    for (int child : tree[pid]) todo.push_back(child);
  }
  return kib / 1024.0;
}

bool run_once(const std::string& program, const std::string& arg, Sample& out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  char* argv[] = {const_cast<char*>(program.c_str()), arg.empty() ? nullptr : const_cast<char*>(arg.c_str()),
                  nullptr};
  pid_t pid = 0;
  const long long start = g_get_monotonic_time();
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return false;
  }
  FILE* in = fdopen(pipe_fds[0], "r");
  char line[256] = {};
  bool ok = false;
  while (fgets(line, sizeof line, in)) {
    long long loaded = 0;
    if (std::sscanf(line, "loaded %lld", &loaded) == 1) {
      out.seconds = (loaded - start) / 1e6;
      ok = true;
      break;
    }
  }
  if (ok) {
    g_usleep(G_USEC_PER_SEC);  // let the helper processes settle
    out.pss_mib = tree_pss_mib(pid);
  }
  // End the whole tree: the web processes follow their parent.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(in);
  g_usleep(300 * 1000);  // helper processes notice their parent is gone
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = g_path_get_dirname(argv[0]);
  const std::string bare = dir + "/startup_bench_bare";
  // The program to compare, and one argument for it.
  const std::string program = argc > 1 && argv[1][0] != '-' ? argv[1] : dir + "/startup_bench_program";
  const std::string arg = argc > 2 ? argv[2] : (argc > 1 && argv[1][0] == '-' ? argv[1] : "");
  constexpr int kRuns = 7;
  std::vector<double> bare_time, bare_mem, prog_time, prog_mem;
  for (int i = 0; i < kRuns; ++i) {
    Sample s;
    if (!run_once(bare, "", s)) {
      std::fprintf(stderr, "bare program did not load\n");
      return 1;
    }
    bare_time.push_back(s.seconds);
    bare_mem.push_back(s.pss_mib);
    if (!run_once(program, arg, s)) {
      std::fprintf(stderr, "program did not load\n");
      return 1;
    }
    prog_time.push_back(s.seconds);
    prog_mem.push_back(s.pss_mib);
  }
  const double bt = median(bare_time), bm = median(bare_mem), pt = median(prog_time), pm = median(prog_mem);
  std::printf("start-up (exec to first load finished), median of %d:\n", kRuns);
  std::printf("  bare web view   %.3f s   %.1f MiB\n", bt, bm);
  std::printf("  program         %.3f s   %.1f MiB\n", pt, pm);
  std::printf("  ratio time      %.2fx (goal <= 1.10x) %s\n", pt / bt, pt / bt <= 1.10 ? "ok" : "over");
  std::printf("  ratio memory    %.2fx (goal <= 1.15x) %s\n", pm / bm, pm / bm <= 1.15 ? "ok" : "over");
  return 0;
}
