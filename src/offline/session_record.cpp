/*
 * Builds the signed text that carries the grace end across restarts, and checks it again. Writing
 * hashes the cookie header, appends the grace end and signs both; verifying splits at the last
 * dot, recomputes the signature over what precedes it and parses the number only once that
 * matches. Both sides derive their key through session_hmac_key, so a change there makes records
 * already stored fail.
 */
#include "offline/session_record.h"

#include <sodium.h>

#include <cstring>
#include <limits>
#include <optional>

#include "common/secure_storage.h"

namespace vb::offline {
namespace {

constexpr char kRecordMarker[] = "velbora-session-1";
// session_hmac_key sizes its buffer and its copies with a literal 17; a marker of another length
// must fail to compile here.
static_assert(sizeof kRecordMarker - 1 == 17);

using Mac = std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES>;

Mac hmac(const Digest& key, std::string_view message) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  Mac mac;
  crypto_auth_hmacsha256_final(&st, mac.data());
  sodium_memzero(&st, sizeof st);
  return mac;
}

// An optional single sign, at least one numeral, nothing else, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate towards the negative side, whose range is one larger.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests before multiplying, so that v * 10 - d cannot overflow. With v at -922337203685477580,
    // a final 8 gives exactly kMin and passes, while for a 9 the bound is -922337203685477579 and
    // the input is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  // kMin has no positive counterpart: 9223372036854775808 is refused, though the same digits after
  // a minus sign are accepted.
  if (v == kMin) return std::nullopt;
  return -v;
}

}  // namespace

Digest sha256(std::span<const std::uint8_t> data) {
  Digest d;
  crypto_hash_sha256(d.data(), data.data(), data.size());
  return d;
}

std::string short_hash_hex(const Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s += kHex[digest[i] >> 4];
    s += kHex[digest[i] & 15];
  }
  return s;
}

Digest session_hmac_key(const OfflineKey& key) {
  std::uint8_t buf[17 + 32];
  std::memcpy(buf, kRecordMarker, 17);
  std::memcpy(buf + 17, key.data(), key.size());
  Digest d = sha256(std::span<const std::uint8_t>(buf, sizeof buf));
  sodium_memzero(buf, sizeof buf);
  return d;
}

std::string make_session_record(const OfflineKey& key, std::string_view cookie_header, std::int64_t grace_end_ms) {
  const std::string message = short_hash_hex(sha256(cookie_header)) + "." + std::to_string(grace_end_ms);
  const Mac mac = hmac(session_hmac_key(key), message);
  // The 32 bytes of the MAC become 43 characters, and the length macro adds room for the
  // terminating zero.
  char b64[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(b64, sizeof b64, mac.data(), mac.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return message + "." + b64;
}

void write_session_record(const OfflineKey& key, std::string_view cookie_header, std::int64_t grace_end_ms) {
  (void)keyring_set(kSessionRecordEntry, make_session_record(key, cookie_header, grace_end_ms));
}

void delete_session_record() { (void)keyring_delete(kSessionRecordEntry); }

SessionCheck verify_session_record(const OfflineKey& key, std::string_view record, std::int64_t now_ms) {
  // The URL-safe alphabet has no dot, so the last one always starts the signature.
  const auto dot = record.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string message(record.substr(0, dot));
  const std::string sig_text(record.substr(dot + 1));
  // A null end pointer makes the decoder refuse anything it does not consume
  // (padding, other alphabets, stray bits), so only the canonical form passes.
  Mac sig;
  size_t sig_len = 0;
  if (sodium_base642bin(sig.data(), sig.size(), sig_text.c_str(), sig_text.size(), nullptr, &sig_len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      sig_len != sig.size()) {
    return {};
  }
  const Mac expected = hmac(session_hmac_key(key), message);
  // Compares in constant time, so the duration does not tell how many leading bytes matched.
  if (sodium_memcmp(sig.data(), expected.data(), sig.size()) != 0) return {};
  const auto inner = std::string_view(message).rfind('.');
  const std::string_view grace = inner == std::string_view::npos ? std::string_view(message)
                                                                  : std::string_view(message).substr(inner + 1);
  const auto end = parse_i64(grace);
  if (!end) return {};
  // An expired record still reports its grace end with `valid` false; the failures above leave it
  // at 0.
  return {*end > now_ms, *end};
}

}  // namespace vb::offline
