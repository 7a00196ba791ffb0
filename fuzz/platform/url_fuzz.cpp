// The parser against itself: whatever it accepts, it must accept again in
// serialized form and give back the same URL. The first byte picks a base
// (or none) so that relative resolution is exercised too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace {

const char* const kBases[] = {
    nullptr,          "http://a/b/c/d;p?q", "file:///C:/a/b", "sc://h/a/b?c", "sc:/a/b",
    "mailto:x@y",     "https://u:p@[::1]:8080/x#f", "file://host/share/x",
};

bool same(const vb::url::Url& a, const vb::url::Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host == b.host && a.port == b.port && a.path == b.path &&
         a.has_opaque_path == b.has_opaque_path && a.opaque_path == b.opaque_path &&
         a.query == b.query && a.fragment == b.fragment;
}

[[noreturn]] void fail(const char* what, const std::string& href) {
  std::fprintf(stderr, "%s: %s\n", what, href.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* base_text = kBases[data[0] % (sizeof kBases / sizeof kBases[0])];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  vb::url::Url base;
  if (base_text) base = *vb::url::parse(base_text);
  auto url = vb::url::parse(input, base_text ? &base : nullptr);
  if (!url.ok()) return 0;
  std::string href = url->href();
  auto again = vb::url::parse(href);
  if (!again.ok()) fail("serialization does not parse", href);
  if (again->href() != href) fail("serialization changes on re-parse", href);
  if (!same(*url, *again)) fail("components change on re-parse", href);
  (void)url->origin();

  // The form codec: what it decodes, it encodes to a text that decodes the same.
  auto pairs = vb::url::parse_form(input);
  if (vb::url::parse_form(vb::url::serialize_form(pairs)) != pairs)
    fail("form round trip", std::string(input));
  return 0;
}
