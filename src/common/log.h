#pragma once
// One line on standard error, tagged with the part of the program that
// writes it: "[tag] message". For what a user or a test reads after the
// fact (a refused action, a failed background step); never for secrets.

#include <string_view>

namespace vb {

void log_line(std::string_view tag, std::string_view message);

}  // namespace vb
