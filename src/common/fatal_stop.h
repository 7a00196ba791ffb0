#pragma once
// The program's last word when it cannot go on: a lock poisoned by a crashed
// thread, a failed setup step.

#include <string>

namespace vb {

inline constexpr int kExitFatal = 101;

// Writes the message and a line end to standard error and exits with 101.
[[noreturn]] void fatal_stop(const std::string& message);

}  // namespace vb
