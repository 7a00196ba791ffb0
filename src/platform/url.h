#pragma once
// A URL parser and serializer after the WHATWG URL Standard: host
// lower-casing and IDNA, IPv4 forms ("http://0x7f.1/"), IPv6, default ports,
// backslashes in special URLs, tab and newline stripping, the standard's
// percent-encode sets, and application/x-www-form-urlencoded.
// Debian has no such parser for C++; GLib's GUri follows RFC 3986 instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vb::url {

struct Url {
  std::string scheme;                 // lower case, without ":"
  std::string username;               // percent-encoded as serialized
  std::string password;
  std::optional<std::string> host;    // serialized host: "example.com", "1.2.3.4", "[::1]", "" for file
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
  std::vector<std::string> path;      // path segments (list path)
  std::string opaque_path;            // used when has_opaque_path
  bool has_opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  std::string href() const;              // the full serialization
  std::string href_without_fragment() const;
  std::string pathname() const;          // serialized path
  std::string search() const;            // "" or "?" + query (when non-empty)
  std::string host_port() const;         // host[:port]
  std::string origin() const;            // "scheme://host[:port]" or "null"
};

// Parses input, optionally against a base. Error text "invalid url" on failure.
// Input is UTF-8; an ill-formed sequence reads as U+FFFD, as a decoder of
// the bytes would give it. Internationalized host labels go through libidn2
// (see url_idna.cpp for where its judgement differs from UTS #46).
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded, as URLSearchParams does it.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);
std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent-decoding of bytes (invalid sequences are kept as they stand).
std::string percent_decode(std::string_view s);

}  // namespace vb::url
