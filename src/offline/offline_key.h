#pragma once
// The 32-byte offline key under which everything of the offline store is
// sealed. It lives only in the secret store (as standard base64) and, while
// the program runs, in memory.

#include <optional>
#include <string_view>

#include "common/sealed_container.h"
#include "platform/result.h"

namespace vb::offline {

inline constexpr std::string_view kOfflineKeyEntry = "docs-offline-key";

// The key held in an entry's text: canonical standard base64 of exactly 32
// bytes, surrounding white space ignored.
std::optional<OfflineKey> decode_offline_key(std::string_view text);

// Reads the key, or makes and stores a new one when the entry is missing or
// does not hold a key. When the secret store cannot be read (locked, not
// running, timed out) it answers the store's error and changes nothing: a
// new key then would make everything sealed so far unreadable for good, so
// the caller stays "not ready" and asks again later. A new key that the
// store refuses to keep is still answered, for this run only. Blocking.
Result<OfflineKey> offline_key();

}  // namespace vb::offline
