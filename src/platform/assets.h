#pragma once
// The program's own pages, served by the framework under its asset origin.
// The framework knows nothing of which pages exist: the product hands it a
// resolver, and the framework answers the custom-scheme request with what the
// resolver gives (or 404 when it gives nothing).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb::platform {

struct Asset {
  std::string content_type;  // e.g. "text/html"
  std::string body;          // the decompressed bytes
  // Extra response headers (the framework adds Content-Type itself, since
  // setting headers on a scheme response replaces all of them).
  std::vector<std::pair<std::string, std::string>> headers;
};

// Given the request path (starting with "/", query and fragment removed),
// answers the asset to serve, or nothing for "not found".
using AssetResolver = std::function<std::optional<Asset>(std::string_view path)>;

}  // namespace vb::platform
