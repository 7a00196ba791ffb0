#pragma once
// A program started as a user would start it, its standard output and error
// read line by line on a thread of their own. Ended at the end of its scope
// if it still runs.

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gobj.h"

namespace vb::test {

// The test build of the program, as built beside the tests.
std::string velbora_test_program();

// Whether GLib has reaped the child: only then may its exit status be asked
// for (asking earlier is a programming error GLib reports).
inline bool has_ended(GSubprocess* process) { return g_subprocess_get_identifier(process) == nullptr; }

class ProgramRun {
 public:
  // A failure to start is reported to the running test.
  explicit ProgramRun(const std::vector<std::string>& args, const std::string& cwd = {},
                      const std::string& program = velbora_test_program());
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // The process id, or -1 once it has ended or when it never started.
  long pid() const;
  // Waits for the process to end; its exit status (-1 when killed), or
  // nothing when it still runs at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool saw_line_containing(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::vector<std::string> lines_containing(const std::string& text);
  std::string output();

 private:
  void read_lines();

  GPtr<GSubprocess> proc_;
  std::thread reader_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace vb::test
