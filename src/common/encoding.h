#pragma once
// The two small encoders every subsystem shares, so that hashes, random
// names, file tokens and query values are spelled one way everywhere.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vb {

// Two lower-case hexadecimal numerals per byte, in order.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// Keeps ASCII letters, numerals and "-", ".", "_", "~"; every other byte of
// the UTF-8 text becomes "%" and two upper-case hexadecimal numerals.
std::string percent_encode(std::string_view text);

// Bytes that are not valid UTF-8 become U+FFFD, one per maximal ill-formed
// piece (a cut-off character gives one mark, not one per byte).
std::string utf8_lossy(std::string_view bytes);

}  // namespace vb
