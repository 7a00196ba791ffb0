// A retry's "content-range" answers: whatever the server sends, a range
// read from it is ordered, and where the retry writes follows from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser/download_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vb::browser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = parse_content_range(text)) {
    if (r->last < r->first || (r->complete && *r->complete <= r->last)) __builtin_trap();
  }
  const auto start = retry_start(206, 1000, text);
  if (start.write == RetryWrite::append && start.count != 1000) __builtin_trap();
  if (start.write != RetryWrite::refuse && !parse_content_range(text)) __builtin_trap();
  return 0;
}
