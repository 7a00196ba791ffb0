#pragma once
// The one encrypted file format of the program's stored files (the offline
// store's outbox and copies, the browser history): "VBS1", a 12-byte nonce,
// then the ChaCha20-Poly1305 (IETF) ciphertext and its 16-byte tag. Always 32
// bytes longer than the plaintext; no version besides the magic, no length, no
// padding.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vb {

using Bytes = std::vector<std::uint8_t>;
using OfflineKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kSealOverhead = 32;

// Fills the buffer from the operating system's random source. The process
// ends rather than go on with bytes the source did not deliver.
void random_bytes(std::span<std::uint8_t> out);

Bytes seal(const OfflineKey& key, std::span<const std::uint8_t> plaintext);
// Nothing, with no reason, for short input, another magic or any change.
std::optional<Bytes> open_sealed(const OfflineKey& key, std::span<const std::uint8_t> data);
// The same into a buffer the caller keeps, so a repeated seal or open reuses
// its memory. A failed open leaves `out` empty.
void seal_into(const OfflineKey& key, std::span<const std::uint8_t> plaintext, Bytes& out);
bool open_sealed_into(const OfflineKey& key, std::span<const std::uint8_t> data, Bytes& out);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace vb
