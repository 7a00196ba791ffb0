/*
 * Decides whether a request path may go on to the engine. The path is tested as received, decoded
 * once and decoded twice, and again with its segments resolved. One bad form is enough to refuse
 * it, so a spelling that hides in one form is caught in another.
 */
#include "local_host/engine_paths.h"

#include <array>
#include <vector>

#include "platform/url.h"

namespace vb::local_host {
namespace {

// Lower case: the engine's router does not care about case.
constexpr std::array<std::string_view, 5> kBlockedPrefixes = {
    "/docs/cool/convert-to", "/docs/cool/adminws", "/docs/browser/dist/admin", "/docs/cool/getmetrics",
    "/docs/hosting/capabilities"};

// "\" read as "/", cut at the first ";" or "#", in lower case.
std::string comparable(std::string_view path) {
  path = path.substr(0, path.find_first_of(";#"));
  std::string out(path);
  for (char& c : out) {
    if (c == '\\')
      c = '/';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has_blocked_prefix(std::string_view path) {
  const std::string low = comparable(path);
  // A prefix match, so "/docs/cool/adminws/x" is caught as well as the bare endpoint.
  for (auto prefix : kBlockedPrefixes)
    if (low.starts_with(prefix)) return true;
  return false;
}

// A "." or ".." segment, with "\" also taken as a separator.
bool has_dot_segment(std::string_view path) {
  while (!path.empty()) {
    const std::size_t sep = path.find_first_of("/\\");
    // The last segment has no separator after it and is tested before the loop ends, so "a/.."
    // counts.
    const std::string_view seg = path.substr(0, sep);
    if (seg == "." || seg == "..") return true;
    if (sep == std::string_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return false;
}

bool has_trick(std::string_view path) {
  return path.find_first_of("\\;#") != std::string_view::npos || has_dot_segment(path);
}

}  // namespace

std::string normalise_path(std::string_view raw_path) {
  const std::string decoded = url::percent_decode(raw_path);
  // These views point into `decoded`, which must stay unchanged until `out` is built.
  // "/docs//a/../b" leaves "docs" and "b", giving "/docs/b".
  std::vector<std::string_view> segments;
  std::string_view rest = decoded;
  bool trailing_slash = false;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Set anew for each segment, so only the way the path ends decides whether `out` gets a final
    // "/".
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
  const std::string once = url::percent_decode(raw_path);
  const std::string twice = url::percent_decode(once);
  // "%23" and "%5c" are the once-decoded "#" and "\"; a second decoding
  // catches the same hidden one level deeper.
  if (has_trick(raw_path) || has_trick(once) || has_trick(twice)) return true;
  const std::string normalised = normalise_path(raw_path);
  if (!normalised.starts_with("/docs/")) return true;
  // Decodes a second time before resolving. "/docs/%252Fcool/adminws" becomes
  // "/docs//cool/adminws" when decoded twice, and only this form joins the slashes and matches the
  // blocked prefix.
  const std::string normalised_twice = normalise_path(once);
  for (const std::string_view form : {raw_path, std::string_view(once), std::string_view(twice),
                                      std::string_view(normalised), std::string_view(normalised_twice)})
    if (has_blocked_prefix(form)) return true;
  return false;
}

}  // namespace vb::local_host
