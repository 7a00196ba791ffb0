#include "local_host/engine_paths.h"

#include <array>
#include <vector>

#include "platform/url.h"

namespace vb::local_host {
namespace {

constexpr std::array<std::string_view, 5> kBlockedPrefixes = {
    "/docs/cool/convert-to", "/docs/cool/adminws", "/docs/browser/dist/admin",
    "/docs/cool/getMetrics", "/docs/hosting/capabilities"};

}  // namespace

std::string normalise_path(std::string_view raw_path) {
  const std::string decoded = url::percent_decode(raw_path);
  std::vector<std::string_view> segments;
  std::string_view rest = decoded;
  bool trailing_slash = false;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    trailing_slash = slash != std::string_view::npos && rest.empty();
    if (seg.empty() || seg == ".") {
      trailing_slash = trailing_slash || seg == ".";
      continue;
    }
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = true;
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    out += seg;
  }
  if (out.empty() || trailing_slash) out += '/';
  return out;
}

bool is_blocked_engine_path(std::string_view raw_path) {
  const std::string path = normalise_path(raw_path);
  if (path.rfind("/docs/", 0) != 0) return true;
  for (auto prefix : kBlockedPrefixes)
    if (path.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace vb::local_host
