/*
 * Feeds the raw input to the bookmark page parser and the entity decoder, and traps when a parsed
 * address does not begin with "http".
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser_import/bookmarks_html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& b : vb::browser_import::parse_bookmarks_html(text))
    if (b.url.compare(0, 4, "http") != 0) __builtin_trap();
  (void)vb::browser_import::decode_html_entities(text);
  return 0;
}
