#pragma once
// A started program and the processes it started in turn (web and network
// processes), found through /proc.
#include <sys/types.h>

#include <optional>
#include <string>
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
// Ends `root` (a child of this process) and every process below it, and
// waits until they are gone; killed outright after a few seconds.
void end_tree(pid_t root);

// Starts `argv` with its standard output on a pipe (answered in `*out_fd`),
// or on /dev/null when `out_fd` is null, and its standard error on /dev/null
// unless `keep_stderr`. Answers the process id, 0 on failure.
pid_t spawn_piped(const std::vector<std::string>& argv, int* out_fd, bool keep_stderr);

}  // namespace vb::bench
