#pragma once
// A started program and the processes it started in turn (web and network
// processes), found through /proc.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vb::bench {

// `root` and every process below it, root first.
std::vector<pid_t> process_tree(pid_t root);
// The proportional set size of `root`'s whole tree, in MiB.
double tree_pss_mib(pid_t root);
// The memory `root`'s whole tree holds in RAM, every physical page counted
// once however many processes of the tree map it. Unlike the proportional
// set size it does not depend on what else runs on the machine: a library
// page that another program also maps counts whole, for every browser
// alike. Needs the page frame numbers, which only root may read; nothing
// when they are hidden.
std::optional<double> tree_resident_mib(pid_t root);

// One process of a tree and what it holds in RAM.
struct ProcessPages {
  pid_t pid = 0;
  std::string name;                // the file name of its program
  unsigned long long started = 0;  // clock ticks after boot
  long long pss_kib = 0;
  std::unordered_set<std::uint64_t> frames;  // empty when frames are hidden
};
// Every process of `root`'s tree, root first.
std::vector<ProcessPages> tree_pages(pid_t root);
// The memory a set of processes holds in RAM, in MiB: each physical page
// counted once however many of them map it; the sum of their proportional
// set sizes when page frames are hidden (see tree_resident_mib).
double pages_mib(const std::vector<const ProcessPages*>& processes);
// Whether page frames could be read for `processes`.
bool frames_readable(const std::vector<ProcessPages>& processes);
// Ends `root` (a child of this process) and every process below it, and
// waits until they are gone; killed outright after a few seconds.
void end_tree(pid_t root);

// Starts `argv` with its standard output on a pipe (answered in `*out_fd`),
// or on /dev/null when `out_fd` is null, and its standard error on /dev/null
// unless `keep_stderr`. Answers the process id, 0 on failure.
pid_t spawn_piped(const std::vector<std::string>& argv, int* out_fd, bool keep_stderr);

}  // namespace vb::bench
