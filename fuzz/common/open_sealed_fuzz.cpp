// Opening containers: any bytes must give a plaintext or nothing, never a
// crash; what opens goes on to the outbox reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/sealed_container.h"
#include "offline/outbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vb::OfflineKey key;
  key.fill(0x5a);
  std::span<const std::uint8_t> in(data, size);
  if (auto plain = vb::open_sealed(key, in)) {
    (void)vb::offline::parse_outbox(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  }
  // Containers of this input must always open to it again.
  auto sealed = vb::seal(key, in);
  auto back = vb::open_sealed(key, sealed);
  if (!back || back->size() != size || (size && !std::equal(back->begin(), back->end(), data))) __builtin_trap();
  return 0;
}
