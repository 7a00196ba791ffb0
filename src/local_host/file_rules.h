#pragma once
// Small rules of the host's file entries: which bodies count as Office files,
// the timestamps the editor compares, digests and token comparison.

#include <cstdint>
#include <string>
#include <string_view>

namespace vb::local_host {

// Uploads larger than this are refused ("too_large").
inline constexpr std::size_t kUploadLimit = 52428800;

// Empty, or beginning with the ZIP local-file or the OLE2 compound-file
// signature.
bool is_office_file(std::string_view bytes);
bool is_ole2(std::string_view bytes);

// YYYY-MM-DDThh:mm:ss.sssZ in UTC.
std::string iso8601_ms(std::uint64_t ms);
// Wall-clock milliseconds since the epoch; 0 for a clock before it.
std::uint64_t now_millis();

std::string sha256_hex(std::string_view bytes);

// Same length and same bytes, looking at every byte whatever it finds, so the
// time taken tells nothing about where a guess went wrong.
bool equal_constant_time(std::string_view a, std::string_view b);

// The text after the last "." in lower case; empty without a ".".
std::string extension_of(std::string_view name);

// One of the engine's conversion targets.
bool is_conversion_target(std::string_view to);

}  // namespace vb::local_host
