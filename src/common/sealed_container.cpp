/*
 * Encrypts and authenticates byte buffers with libsodium. seal and open_sealed wrap seal_into and
 * open_sealed_into, which empty the output buffer before they read the input, so the input must
 * not be a view of that same buffer. Each sealing draws a new random nonce, because repeating one
 * under the same key would break the cipher's protection.
 */
#include "common/sealed_container.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vb {
namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'B', 'S', '1'};
constexpr std::size_t kNonceLen = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagLen = crypto_aead_chacha20poly1305_ietf_ABYTES;
// Authenticated with every container, never stored: binds the bytes to this
// program's use of them.
constexpr char kAssociatedData[] = "velbora-v1";
constexpr std::size_t kAssociatedLen = sizeof kAssociatedData - 1;
static_assert(kAssociatedLen == 10);
static_assert(4 + kNonceLen + kTagLen == kSealOverhead);

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium could not be initialised\n", stderr);
      std::abort();
    }
  });
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  ensure_sodium();
  // libsodium's system source aborts the process when getrandom fails.
  randombytes_buf(out.data(), out.size());
}

Bytes seal(const OfflineKey& key, std::span<const std::uint8_t> plaintext) {
  Bytes out;
  seal_into(key, plaintext, out);
  return out;
}

void seal_into(const OfflineKey& key, std::span<const std::uint8_t> plaintext, Bytes& out) {
  ensure_sodium();
  // One copy of the plaintext, no zero-filling pass over it first.
  out.clear();
  out.reserve(plaintext.size() + kSealOverhead);
  out.insert(out.end(), kMagic, kMagic + 4);
  out.resize(4 + kNonceLen);
  random_bytes({out.data() + 4, kNonceLen});
  out.insert(out.end(), plaintext.begin(), plaintext.end());
  // Makes room for the tag. For 100 bytes of plaintext the nonce is at 4 to 15, the text at 16 to
  // 115 and the tag at 116 to 131.
  out.resize(plaintext.size() + kSealOverhead);
  const std::uint8_t* nonce = out.data() + 4;
  std::uint8_t* body = out.data() + 4 + kNonceLen;
  unsigned long long tag_len = 0;
  // Encrypts in place: body is both source and destination, which libsodium allows.
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(
      body, body + plaintext.size(), &tag_len, body, plaintext.size(),
      reinterpret_cast<const unsigned char*>(kAssociatedData), kAssociatedLen, nullptr, nonce, key.data());
}

std::optional<Bytes> open_sealed(const OfflineKey& key, std::span<const std::uint8_t> data) {
  Bytes plain;
  if (!open_sealed_into(key, data, plain)) return std::nullopt;
  return plain;
}

bool open_sealed_into(const OfflineKey& key, std::span<const std::uint8_t> data, Bytes& out) {
  out.clear();
  // The length test comes first: it keeps memcmp inside the data and the subtraction for n from
  // wrapping. Exactly 32 bytes can open to an empty plaintext, so success is told by the result,
  // not by the size of out.
  if (data.size() < kSealOverhead || std::memcmp(data.data(), kMagic, 4) != 0) return false;
  ensure_sodium();
  const std::uint8_t* nonce = data.data() + 4;
  const std::uint8_t* body = nonce + kNonceLen;
  const std::size_t n = data.size() - kSealOverhead;
  out.resize(n);
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(
          out.data(), nullptr, body, n, body + n, reinterpret_cast<const unsigned char*>(kAssociatedData),
          kAssociatedLen, nonce, key.data()) != 0) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace vb
