// The route preference file: any bytes read as one of the three modes, and
// a mode written and read back is the same mode.

#include <cstddef>
#include <cstdint>

#include "engine/engine_rules.h"
#include "fuzz_support.h"

using vb::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vb::fuzz::as_text(data, size);
  const vb::engine::EngineMode mode = vb::engine::parse_engine_settings(text);
  if (vb::engine::parse_engine_settings(vb::engine::engine_settings_text(mode)) != mode)
    fail("a mode does not survive its own file", text);
  (void)vb::engine::installed_bytes_from_manifest(text);
  return 0;
}
