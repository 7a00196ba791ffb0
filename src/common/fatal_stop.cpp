/*
 * Prints a last message and ends the process without running exit handlers.
 */
#include "common/fatal_stop.h"

#include <cstdio>
#include <cstdlib>

namespace vb {

void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kExitFatal);
}

}  // namespace vb
