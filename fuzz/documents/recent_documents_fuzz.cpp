// Reading "recent-documents.json": any bytes give a list or nothing, never a
// crash; what is read is written to bytes that read back to the same list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "documents/recent_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vb::RecentList list = vb::filter_absolute_paths(vb::parse_recent_documents(text));
  if (list.size() > 12) __builtin_trap();
  const std::string once = vb::serialize_recent_documents(list);
  if (vb::filter_absolute_paths(vb::parse_recent_documents(once)) != list) __builtin_trap();
  (void)vb::recent_menu_entries(list, {});
  return 0;
}
