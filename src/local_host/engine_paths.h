#pragma once
// Which engine paths the proxy never passes on. The engine's own router
// decodes and resolves a path before it matches it, so the check here works
// on the path as the engine will see it, not on the raw bytes received.

#include <string>
#include <string_view>

namespace vb::local_host {

// Every "%XX" decoded, "." and ".." segments resolved, runs of "/" made one.
// A ".." above the root stays at the root.
std::string normalise_path(std::string_view raw_path);

// A "/docs/" path that must not reach the engine: one of the engine's admin,
// metrics, capabilities and bare conversion endpoints, or a path that
// resolves to somewhere outside "/docs/".
bool is_blocked_engine_path(std::string_view raw_path);

}  // namespace vb::local_host
