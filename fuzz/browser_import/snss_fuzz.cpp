/*
 * Reads the raw input as a session file and traps when a returned tab address does not begin with
 * "http".
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser_import/chromium_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto urls = vb::browser_import::session_tab_urls(
      std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& u : urls)
    if (u.size() < 4 || u.compare(0, 4, "http") != 0) __builtin_trap();
  return 0;
}
