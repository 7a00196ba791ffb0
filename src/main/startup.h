#pragma once
// The parts of start-up that decide before anything is shown: the guard of
// the scripted self-test mode, which windows keep their place on screen, and
// building on a thread with a large stack.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vb::startup {

inline constexpr const char* kSelftestVar = "VELBRA_BROWSER_SELFTEST";
inline constexpr const char* kSelftestRunningMessage =
    "[selftest] Velbora is already running; not starting (would hand off to it).\n";
inline constexpr int kExitSelftestRunning = 3;

// How many lines of pgrep's output name another process than `own_pid`.
int other_instances(std::string_view pgrep_output, std::string_view own_pid);

// What the guard needs from the system, so that it can be tested.
struct GuardProbe {
  // The variable's value; nothing when unset.
  std::function<std::optional<std::string>()> selftest_var;
  // pgrep's standard output; nothing when it could not be started.
  std::function<std::optional<std::string>()> pgrep;
  std::string own_pid;
};
GuardProbe system_guard_probe();

// The exit status the guard demands (3), or nothing when start-up goes on.
// Writes the message to `err` before demanding the exit.
std::optional<int> selftest_guard(const GuardProbe& probe, std::string* message_out = nullptr);

// Window-state filter: document windows (labels beginning "doc") are never saved.
bool keep_window_state(std::string_view label);
// Windows neither saved nor restored.
const std::vector<std::string>& window_state_deny_list();

// Runs f on a new thread with an 8 MiB stack and waits for it.
Status run_with_big_stack(const std::function<void()>& f);
inline constexpr const char* kBigStackFailure = "unable to create thread with 8MiB stack";

}  // namespace vb::startup
