/*
 * Starts a child process with its output piped and lets a test ask what it printed and whether it
 * has ended. A reader thread moves lines from the pipe into lines_, and the queries copy from
 * there under mutex_. The waits poll these queries or the child's GLib identifier through
 * wait_until.
 */
#include "support/program_run.h"

#include <gtest/gtest.h>

#include "support/main_loop_wait.h"

namespace vb::test {

std::string velbora_test_program() { return std::string(VB_BINARY_DIR) + "/velbora-test"; }

ProgramRun::ProgramRun(const std::vector<std::string>& args, const std::string& cwd, const std::string& program) {
  GPtr<GSubprocessLauncher> launcher(
      g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE)));
  if (!cwd.empty()) g_subprocess_launcher_set_cwd(launcher.get(), cwd.c_str());
  // The pointers borrow from `program` and `args`, which outlive the spawn call; the list must end
  // in null.
  std::vector<const char*> argv{program.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GErr error;
  proc_.reset(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), out(error)));
  if (!proc_) {
    ADD_FAILURE() << (error ? error->message : "spawn failed");
    return;
  }
  // Started only after a successful spawn, because read_lines uses proc_ unchecked.
  reader_ = std::thread([this] { read_lines(); });
}

ProgramRun::~ProgramRun() {
  if (proc_) {
    // The kill comes before the join: the reader blocks on the pipe and ends once the output does.
    g_subprocess_force_exit(proc_.get());
    g_subprocess_wait(proc_.get(), nullptr, nullptr);
  }
  if (reader_.joinable()) reader_.join();
}

long ProgramRun::pid() const {
  const char* id = proc_ ? g_subprocess_get_identifier(proc_.get()) : nullptr;
  return id ? std::stol(id) : -1;
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
  if (!proc_) return std::nullopt;
  if (!wait_until([&] { return g_subprocess_get_identifier(proc_.get()) == nullptr; }, timeout)) return std::nullopt;
  // A child ended by a signal has no exit status, hence -1; one that calls exit(3) gives 3.
  return g_subprocess_get_if_exited(proc_.get()) ? g_subprocess_get_exit_status(proc_.get()) : -1;
}

bool ProgramRun::saw_line_containing(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_until([&] { return !lines_containing(text).empty(); }, timeout);
}

std::vector<std::string> ProgramRun::lines_containing(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) found.push_back(l);
  return found;
}

std::string ProgramRun::output() {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const auto& l : lines_) all += l + "\n";
  return all;
}

void ProgramRun::read_lines() {
  GPtr<GDataInputStream> in(g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_.get())));
  while (true) {
    gsize length = 0;
    // Blocks without holding the lock, so a quiet child does not hold up the queries.
    char* line = g_data_input_stream_read_line_utf8(in.get(), &length, nullptr, nullptr);
    if (!line) break;
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    g_free(line);
  }
}

}  // namespace vb::test
