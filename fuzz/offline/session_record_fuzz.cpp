// The session record read back from the secret store, which other programs
// of the user can rewrite: any text is valid only with the right signature
// and a grace end still to come. The input is also signed here, so the
// reading of the signed part is reached, and a record the program makes
// always reads back.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fuzz_support.h"
#include "offline/session_record.h"

namespace {

using vb::fuzz::fail;
namespace offline = vb::offline;

std::string sign(const vb::OfflineKey& key, std::string_view message) {
  const offline::Digest k = offline::session_hmac_key(key);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, k.data(), k.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&st, mac);
  std::string b64(sodium_base64_ENCODED_LEN(sizeof mac, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(b64.data(), b64.size(), mac, sizeof mac, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  b64.resize(b64.size() - 1);
  return std::string(message) + "." + b64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sodium_init() < 0) std::abort();
  vb::OfflineKey key;
  key.fill(0x3c);
  const std::string_view text = vb::fuzz::as_text(data, size);
  std::int64_t now = 0;
  if (size >= sizeof now) std::memcpy(&now, data, sizeof now);

  const auto as_is = offline::verify_session_record(key, text, now);
  const auto signed_input = offline::verify_session_record(key, sign(key, text), now);
  for (const auto& c : {as_is, signed_input})
    if (c.valid && c.grace_end_ms <= now) fail("a record past its grace end counted as valid", text);
  vb::OfflineKey other = key;
  other[0] ^= 1;
  if (offline::verify_session_record(other, sign(key, text), std::numeric_limits<std::int64_t>::min()).valid)
    fail("a record passed under another key", text);

  // The input as the cookie header, the first bytes as the grace end.
  const std::string made = offline::make_session_record(key, text, now);
  const auto back = offline::verify_session_record(key, made, now == std::numeric_limits<std::int64_t>::min() ? now : now - 1);
  if (back.grace_end_ms != now) fail("own record reads back another grace end", made);
  if (now != std::numeric_limits<std::int64_t>::min() && !back.valid) fail("own record refused", made);
  return 0;
}
