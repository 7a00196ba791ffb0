#pragma once
// Whether offline editing can run on this computer: chosen when the program
// is assembled, like its verifying keys. The shipped program answers with
// the reason it cannot; the program that tests run answers that it can.

#include <optional>
#include <string>

namespace vb {

std::optional<std::string> engine_unsupported_reason();

}  // namespace vb
