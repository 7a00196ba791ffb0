/*
 * Turns the secret store's text entry into the 32-byte offline key and back. offline_key reads the
 * entry and passes it to decode_offline_key, which trims and decodes it; when no key comes out,
 * random bytes are drawn and stored encoded. A failed read returns before either step.
 */
#include "offline/offline_key.h"

#include <glib.h>
#include <sodium.h>

#include <string>

#include "common/secure_storage.h"

namespace vb::offline {
namespace {

// `len` is set only once a valid character was decoded. Bytes that are not valid UTF-8 count as no
// space, which ends the trimming.
bool is_space_at(std::string_view s, std::size_t i, std::size_t* len) {
  const char* p = s.data() + i;
  gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(s.size() - i));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
  *len = static_cast<std::size_t>(g_utf8_next_char(p) - p);
  // GLib leaves out the vertical tab and U+0085, which are white space too.
  return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_space_at(s, 0, &len)) s.remove_prefix(len);
  while (!s.empty()) {
    // Step back to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The length test stops at a space followed by stray continuation bytes: for "A", 0x20, 0x80,
    // start is 1 and len is 1, but the size is 3.
    if (!is_space_at(s, start, &len) || start + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string encode_key(const OfflineKey& key) {
  char b64[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

}  // namespace

std::optional<OfflineKey> decode_offline_key(std::string_view text) {
  const std::string trimmed(trim_unicode_space(text));
  std::uint8_t buf[33];
  size_t len = 0;
  if (sodium_base642bin(buf, sizeof buf, trimmed.c_str(), trimmed.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != 32) {
    sodium_memzero(buf, sizeof buf);
    return std::nullopt;
  }
  OfflineKey key;
  std::copy(buf, buf + 32, key.begin());
  sodium_memzero(buf, sizeof buf);
  return key;
}

Result<OfflineKey> offline_key() {
  auto stored = keyring_get(kOfflineKeyEntry);
  if (!stored) return err(stored.error());
  if (stored->has_value()) {
    // An entry that does not decode falls through to the new key, which then replaces it.
    if (auto key = decode_offline_key(**stored)) return *key;
  }
  OfflineKey key;
  random_bytes(key);
  // A refused store leaves this run with a key of its own.
  (void)keyring_set(kOfflineKeyEntry, encode_key(key));
  return key;
}

}  // namespace vb::offline
