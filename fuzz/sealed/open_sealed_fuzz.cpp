// Opening containers: any bytes must give a plaintext or nothing, never a
// crash; what opens goes on to the outbox reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "offline/outbox.h"
#include "offline/sealed_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vb::offline::OfflineKey key;
  key.fill(0x5a);
  std::span<const std::uint8_t> in(data, size);
  if (auto plain = vb::offline::open_sealed(key, in)) {
    (void)vb::offline::parse_outbox(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  }
  // Containers of this input must always open to it again.
  auto sealed = vb::offline::seal(key, in);
  auto back = vb::offline::open_sealed(key, sealed);
  if (!back || back->size() != size || (size && !std::equal(back->begin(), back->end(), data))) __builtin_trap();
  return 0;
}
