#pragma once
// Which engine paths the proxy never passes on. The engine's own router
// decodes and resolves a path before it matches it, and may read it without
// case, with "\" as "/" or with ";" parameters, so the check looks at every
// form the engine might act on, not only at the raw bytes received.

#include <string>
#include <string_view>

namespace vb::local_host {

// Every "%XX" decoded, "." and ".." segments resolved, runs of "/" made one.
// A ".." above the root stays at the root.
std::string normalise_path(std::string_view raw_path);

// A "/docs/" path that must not reach the engine: one of the engine's admin,
// metrics, capabilities and bare conversion endpoints in any spelling, a
// path that resolves to somewhere outside "/docs/", or a path that holds
// what only a trick needs ("\", ";", "#", or a dot segment once or twice
// decoded). An encoded "/" alone is allowed: the editor's own socket path
// carries its file's encoded address.
bool is_blocked_engine_path(std::string_view raw_path);

}  // namespace vb::local_host
