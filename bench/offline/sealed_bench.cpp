// Seal and open against libsodium's raw ChaCha20-Poly1305 (IETF) on the same
// bytes in the same run. Goal: at least 0.9 of the raw throughput. Both sides
// write into buffers kept from round to round, so neither pays for the page
// faults of fresh memory (at 50 MiB those cost more than the cipher).
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "browser/bench_figures.h"
#include "common/sealed_container.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double best_mib_per_s(std::size_t bytes, int rounds, F f) {
  double best = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    f();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::max(best, static_cast<double>(bytes) / (1 << 20) / s);
  }
  return best;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  vb::OfflineKey key;
  vb::random_bytes(key);
  const unsigned char ad[] = "velbora-v1";
  bool all_met = true;
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{50} << 20}) {
    const int rounds = size > (8u << 20) ? 8 : 60;
    std::vector<std::uint8_t> plain(size);
    randombytes_buf(plain.data(), plain.size());
    unsigned char nonce[12];
    randombytes_buf(nonce, sizeof nonce);

    std::vector<std::uint8_t> raw_ct(size + 16), raw_pt(size);
    const double raw_enc = best_mib_per_s(size, rounds, [&] {
      unsigned long long n = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(raw_ct.data(), &n, plain.data(), size, ad, 10, nullptr, nonce,
                                                key.data());
    });
    const double raw_dec = best_mib_per_s(size, rounds, [&] {
      unsigned long long n = 0;
      if (crypto_aead_chacha20poly1305_ietf_decrypt(raw_pt.data(), &n, nullptr, raw_ct.data(), raw_ct.size(), ad, 10,
                                                    nonce, key.data()) != 0)
        std::abort();
    });
    vb::Bytes sealed, opened;
    vb::seal_into(key, plain, sealed);
    const double seal = best_mib_per_s(size, rounds, [&] { vb::seal_into(key, plain, sealed); });
    const double open = best_mib_per_s(size, rounds, [&] {
      if (!vb::open_sealed_into(key, sealed, opened)) std::abort();
    });
    if (opened != plain) std::abort();
    const double r_seal = seal / raw_enc, r_open = open / raw_dec;
    all_met = all_met && r_seal >= 0.9 && r_open >= 0.9;
    std::printf("%3zu MiB  raw encrypt %8.1f MiB/s  seal %8.1f MiB/s  ratio %.2f\n", size >> 20, raw_enc, seal, r_seal);
    std::printf("%3zu MiB  raw decrypt %8.1f MiB/s  open %8.1f MiB/s  ratio %.2f\n", size >> 20, raw_dec, open, r_open);
  }
  std::printf("1-minute load average: %.2f\n", vb::bench::load_average());
  std::printf("goal (>= 0.90 of raw): %s\n", all_met ? "met" : "NOT met");
  return 0;
}
