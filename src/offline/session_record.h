#pragma once
// The signed session record kept in the secret store: when the sign-in grace
// period ends, so that a restart without a connection still knows it.
// "{hash}.{grace end ms}.{signature}", signed under a key derived from the
// offline key; written in the clear.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/sealed_container.h"

namespace vb::offline {

inline constexpr std::string_view kSessionRecordEntry = "docs-offline-session";

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::span<const std::uint8_t> data);
inline Digest sha256(std::string_view text) { return sha256(as_bytes(text)); }

// The first 8 bytes of a digest in lower-case hexadecimal (16 characters).
std::string short_hash_hex(const Digest& digest);

// The HMAC-SHA-256 key of the record: SHA-256 of a fixed marker and the key.
Digest session_hmac_key(const OfflineKey& key);

// The record for the cookie header the status request was sent with and the
// grace end just computed.
std::string make_session_record(const OfflineKey& key, std::string_view cookie_header, std::int64_t grace_end_ms);

// Keeps the record in the secret store, or removes it; the store's failures
// are ignored, since the grace state in memory goes on regardless.
void write_session_record(const OfflineKey& key, std::string_view cookie_header, std::int64_t grace_end_ms);
void delete_session_record();

struct SessionCheck {
  bool valid = false;
  std::int64_t grace_end_ms = 0;
};
// Valid when the signature verifies and the grace end is strictly after now.
SessionCheck verify_session_record(const OfflineKey& key, std::string_view record, std::int64_t now_ms);

}  // namespace vb::offline
