// Names and paths from pages, launches and the disk: cleaning, extensions,
// display names and path equality never crash, and give valid UTF-8.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "documents/doc_paths.h"
#include "documents/open_rules.h"
#include "documents/path_names.h"
#include "documents/recent_documents.h"

namespace {

void valid(const std::string& s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = vb::clean_cloud_name(text);
  valid(cleaned);
  if (g_utf8_strlen(cleaned.c_str(), static_cast<gssize>(cleaned.size())) > 160) __builtin_trap();
  valid(vb::cloud_display_name(cleaned));
  valid(vb::file_ext_lower(text));
  valid(vb::display_name(text));
  valid(vb::recent_entry_text(text));
  (void)vb::edited_copy_path(text);  // a system path: its bytes stay as they are
  const auto half = text.substr(0, size / 2), rest = text.substr(size / 2);
  if (vb::same_path(half, rest) != vb::same_path(rest, half)) __builtin_trap();
  if (!vb::same_path(text, text)) __builtin_trap();
  return 0;
}
