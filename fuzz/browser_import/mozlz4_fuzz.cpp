#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser_import/firefox_session.h"

// Fed both as a whole file and as a body behind a valid header, so the
// fuzzer need not discover the magic to reach the decoder and JSON walk.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)vb::browser_import::read_firefox_session(raw);
  if (size >= 4) {
    std::string file("mozLz40\0", 8);
    file.append(raw);
    (void)vb::browser_import::read_firefox_session(file);
  }
  return 0;
}
