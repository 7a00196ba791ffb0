#pragma once
// Signs as the test build's key owner, so that a target can hand its input
// to code that first checks a signature: the unencrypted test secret keys
// of tests/fixtures/keys, read once.

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace vb::fuzz {

struct SecretKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> key{};
};

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// "test-update" or "test-lists".
inline SecretKey load_test_key(const char* name) {
  if (sodium_init() < 0) std::abort();
  const std::string text = read_file(fs::path(VB_FUZZ_KEYS_DIR) / (std::string(name) + ".key"));
  const auto line_start = text.find('\n') + 1;
  const std::string line = text.substr(line_start, text.find('\n', line_start) - line_start);
  unsigned char raw[256];
  size_t len = 0;
  if (sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 || len < 62 + 64)
    std::abort();
  // algorithm, kdf (none), checksum algorithm, salt, limits, then the key.
  SecretKey k;
  std::copy(raw + 54, raw + 62, k.id.begin());
  std::copy(raw + 62, raw + 62 + 64, k.key.begin());
  return k;
}

// A minisign signature file of data (prehashed, or the legacy form).
inline std::string minisign_file(const SecretKey& k, std::string_view data, std::string_view trusted,
                                 bool prehashed = true) {
  unsigned char sig[64];
  if (prehashed) {
    unsigned char h[crypto_generichash_BYTES_MAX];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, h, sizeof h, k.key.data());
  } else {
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         k.key.data());
  }
  std::string block(prehashed ? "ED" : "Ed");
  block.append(reinterpret_cast<const char*>(k.id.data()), k.id.size());
  block.append(reinterpret_cast<const char*>(sig), sizeof sig);
  std::string global_input(reinterpret_cast<const char*>(sig), sizeof sig);
  global_input.append(trusted);
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), k.key.data());
  return "untrusted comment: signature from the fuzz harness\n" + base64(block) + "\ntrusted comment: " +
         std::string(trusted) + "\n" + base64(std::string_view(reinterpret_cast<const char*>(global), 64)) + "\n";
}

}  // namespace vb::fuzz
