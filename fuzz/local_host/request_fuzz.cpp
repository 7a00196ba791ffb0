// The local host's request head: parsing, the query decoder, the body
// framing, the engine block list and the caller rules, with oracles.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "local_host/caller_rules.h"
#include "local_host/engine_paths.h"
#include "local_host/http_request.h"
#include "local_host/http_response.h"

namespace lh = vb::local_host;
using vb::fuzz::fail;

namespace {

// The engine block list's oracle, written apart from the host's own path
// reading: each of the raw, once- and twice-decoded forms, in lower case
// with runs of "/" made one, must not begin with a blocked endpoint nor hold
// "\\", ";", "#" or a dot segment.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
std::string decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
bool oracle_blocks(const std::string& raw) {
  const std::string once = decoded(raw);
  for (std::string form : {raw, once, decoded(once)}) {
    std::string plain;
    for (char c : form) {
      if (c == '\\' || c == ';' || c == '#') return true;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
      if (c != '/' || plain.empty() || plain.back() != '/') plain += c;
    }
    if (plain.find("/./") != std::string::npos || plain.find("/../") != std::string::npos ||
        plain.ends_with("/.") || plain.ends_with("/.."))
      return true;
    for (const char* p : {"/docs/cool/convert-to", "/docs/cool/adminws", "/docs/browser/dist/admin",
                          "/docs/cool/getmetrics", "/docs/hosting/capabilities"})
      if (plain.starts_with(p)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(vb::fuzz::as_text(data, size));
  const auto end = lh::head_end(input);
  const std::string head = end ? input.substr(0, *end) : input;
  auto request = lh::parse_request(head, end ? input.substr(*end) : std::string());
  if (!request) {
    if (!head.empty()) fail("a head with bytes has a first line");
    return 0;
  }
  if (request->path.find('?') != std::string::npos) fail("the path stops at the query");
  for (const auto& [name, value] : request->headers) {
    if (name.find(':') != std::string::npos) fail("a header name holds no colon");
    if (lh::trim(name) != name || lh::trim(value) != value) fail("header parts are trimmed");
    if (!lh::header_value(*request, name)) fail("every header is found by its name");
  }
  (void)lh::is_chunked(*request);
  (void)lh::content_length(*request);
  (void)lh::judge_caller(*request, 4321, "https://velbora.com");

  // The normalised path is a fixed point and never holds dot segments or
  // doubled slashes the engine would resolve.
  const std::string norm = lh::normalise_path(request->path);
  if (norm.empty() || norm[0] != '/') fail("a normalised path is absolute");
  if (norm.find("//") != std::string::npos) fail("no doubled slash survives");
  if (norm.find("/../") != std::string::npos || norm.find("/./") != std::string::npos) fail("no dot segment survives");
  if (norm.find('%') == std::string::npos && lh::normalise_path(norm) != norm) fail("normalising is idempotent");
  if (request->path.starts_with("/docs/") &&
      oracle_blocks(request->path) != lh::is_blocked_engine_path(request->path))
    fail("the block list refuses exactly what the oracle refuses");

  const std::string rewritten = lh::rewrite_proxy_head(request->head);
  if (rewritten.size() < 21 || rewritten.compare(rewritten.size() - 21, 21, "Connection: close\r\n\r\n") != 0)
    fail("a rewritten head ends asking to close");
  return 0;
}
