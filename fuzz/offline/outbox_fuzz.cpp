// Reading "outbox.bin" text: refused or read, never a crash; what is read
// is written back to a text that reads to the same outbox.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "offline/outbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto outbox = vb::offline::parse_outbox(text);
  if (!outbox) return 0;
  const std::string once = vb::offline::outbox_json(*outbox);
  auto again = vb::offline::parse_outbox(once);
  if (!again || vb::offline::outbox_json(*again) != once) __builtin_trap();
  (void)vb::offline::pending_count(*again);
  return 0;
}
