/*
 * Fills a buffer of n bytes from getrandom, then spells each byte as two characters, high half
 * first, so 0xAF becomes "af".
 */
#include "common/random_hex.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vb {

std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  std::size_t got = 0;
  while (got < n) {
    // A call may deliver fewer bytes than asked for, so each round asks only for the rest, behind
    // those already there.
    const ssize_t r = getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "[random] the system's random source failed: %s\n", std::strerror(errno));
      std::fflush(stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(r);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace vb
