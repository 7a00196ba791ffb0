#pragma once
// Settings fixed when the program is built. The verifying public keys live in
// one small translation unit per executable (release or test build), so the
// library is compiled once and linked into both.

#include <string_view>

namespace vb::build {

// "https://velbora.com" unless the build says otherwise.
inline constexpr std::string_view kServiceOrigin = VB_SERVICE_ORIGIN;

// The program's version, as the package and the update check know it.
inline constexpr std::string_view kVersion = "1.4.3";

// minisign public keys (the base64 line of a minisign .pub file).
extern const std::string_view kUpdatePublicKey;
extern const std::string_view kBlocklistPublicKey;

}  // namespace vb::build
