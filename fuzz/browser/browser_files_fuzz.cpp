// The browser file readers on any text: refused or read, never a crash;
// what is read writes back to a text that reads to the same records.
// The reading of a saved session for its restore as well.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser/browser_files.h"
#include "browser/navigation_rules.h"

namespace {

template <class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  auto value = parse(text);
  if (!value) return;
  const std::string once = write(*value);
  auto again = parse(once);
  if (!again || !(*again == *value) || write(*again) != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vb::browser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, parse_settings, settings_file_text);
  round_trip(text, parse_sites, sites_file_text);
  round_trip(text, parse_bookmarks, bookmarks_file_text);
  round_trip(text, parse_downloads, downloads_file_text);
  round_trip(text, parse_history, [](const auto& h) { return history_file_json(h); });
  // A saved session reopens windows of 1 to 80 tabs, or falls back.
  if (auto plan = plan_session_restore(text, {}))
    for (const auto& w : *plan)
      if (w.tabs.empty() || w.tabs.size() > 80) __builtin_trap();
  return 0;
}
