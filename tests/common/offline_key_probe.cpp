// Reads the offline key once, as a fresh start of the program does, and
// prints it in hexadecimal (or "error: {text}").
#include <cstdio>

#include "offline/offline_key.h"

int main() {
  auto key = vb::offline::offline_key();
  if (!key) {
    std::printf("error: %s\n", key.error().c_str());
    return 1;
  }
  for (auto b : *key) std::printf("%02x", b);
  std::printf("\n");
  return 0;
}
