#pragma once
// The guarded page call: a one-line script that calls a page global's method
// only when the global exists, so a page that is not ready ignores it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vb::platform {

// "window.G&&window.G.method(a,b)" with the arguments written as JSON; `args`
// is an array of the arguments (any other value is the one argument).
// Nothing when a name is not a plain JavaScript identifier.
std::optional<std::string> page_call_script(const std::string& global, const std::string& method,
                                            const nlohmann::json& args);

}  // namespace vb::platform
