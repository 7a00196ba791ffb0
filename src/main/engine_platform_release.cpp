// The shipped program: offline editing is not offered on this platform.

#include "engine/engine_rules.h"
#include "main/engine_platform.h"

namespace vb {

std::optional<std::string> engine_unsupported_reason() { return std::string(engine::kUnsupportedHere); }

}  // namespace vb
