/*
 * Reads minisign public keys and signatures from text and checks a signature over data with
 * libsodium. Both parsers split the text into lines, decode base64 strictly and copy fields from
 * fixed offsets, so any wrong length or prefix is an error. Parsing proves nothing about
 * authenticity: the comment in a parsed signature may be relied on only after verify has succeeded
 * with the intended key. verify compares key ids, checks the signature over the data, then checks
 * a second signature that covers the first one and the comment.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace vb::minisign {
namespace {

// sodium_init gives 0 at first, 1 if already initialised and a negative value on failure. The
// static runs it once and keeps the outcome, failure included.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Splits into lines, dropping one trailing carriage return from each.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final newline adds no empty line:
  // "a\n" gives one line, "a\n\n" gives two.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

// Accepts only the canonical padded form. Empty text decodes to an empty string and not to a
// failure, so callers must check the length.
std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  if (text.size() % 4 != 0) return std::nullopt;
  // Four characters carry three bytes: the 56 characters of a public key give 42 bytes, in a
  // buffer of 43. The unused rest is cut off once the real length is known.
  std::string out(text.size() / 4 * 3 + 1, '\0');
  size_t len = 0;
  std::string copy(text);  // libsodium wants a terminated buffer it can read past
  // A null end pointer makes libsodium refuse anything after the padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), copy.data(), copy.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  // Re-encoding must give the same text: refuses non-zero padding bits.
  std::string again(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(again.data(), again.size(), reinterpret_cast<const unsigned char*>(out.data()), len,
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoder ends its output with a zero byte, which must go before the comparison with the
  // input.
  again.resize(std::strlen(again.c_str()));
  if (again != text) return std::nullopt;
  return out;
}

// Takes either the bare key line or a comment line followed by the key; further lines must be
// empty.
Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view line;
  if (lines.size() == 1) {
    line = lines[0];
  } else if (lines.size() >= 2 && lines[0].starts_with("untrusted comment: ")) {
    line = lines[1];
    for (size_t i = 2; i < lines.size(); ++i)
      if (!lines[i].empty()) return err("invalid public key");
  } else {
    return err("invalid public key");
  }
  auto raw = base64_decode_strict(line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return err("invalid public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return err("invalid signature: expected 4 lines");
  if (!lines[0].starts_with("untrusted comment: ")) return err("invalid signature: no untrusted comment");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return err("invalid signature: no trusted comment");
  auto raw = base64_decode_strict(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return err("invalid signature: bad signature line");
  Signature sig;
  // Letter case carries the meaning: "ED" signs a hash of the data, "Ed" the data itself.
  if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") == 0) sig.prehashed = false;
  else return err("invalid signature: unknown algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Stored without its prefix, because the second signature covers the comment text alone.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode_strict(lines[3]);
  if (!global || global->size() != 64) return err("invalid signature: bad global signature");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view data, Accept accept) {
  if (!sodium_ready()) return err("signature verifier unavailable");
  if (!sig.prehashed && accept == Accept::kPrehashedOnly) return err("legacy signature refused");
  if (sig.key_id != key.key_id) return err("signature key id does not match the public key");
  int rc;
  if (sig.prehashed) {
    // The signer used the longest unkeyed digest, so both the size and the null key must stay as
    // they are or valid signatures fail.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data());
  }
  if (rc != 0) return err("signature verification failed");
  // The signed message is the 64 signature bytes followed directly by the comment, so a comment of
  // 10 bytes gives 74. This ties the comment to this one signature: moving it to another makes the
  // check fail.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return err("trusted comment signature verification failed");
  return {};
}

}  // namespace vb::minisign
