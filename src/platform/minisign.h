#pragma once
// Verification of minisign signatures (Ed25519, with or without BLAKE2b-512
// prehashing) on libsodium. Shared by every signed download of the program.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vb::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

enum class Accept { kPrehashedOnly, kPrehashedOrLegacy };

// Strict standard-alphabet base64: padding must be exactly the canonical
// one and nothing may trail it.
std::optional<std::string> base64_decode_strict(std::string_view text);

// A public key file's text (comment line and key line) or the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// A signature file's text: untrusted comment, signature, trusted comment,
// global signature, one a line.
Result<Signature> parse_signature(std::string_view text);
// Checks the signature of data and the global signature over the trusted
// comment. Error texts name the reason.
Status verify(const PublicKey& key, const Signature& sig, std::string_view data, Accept accept);

}  // namespace vb::minisign
