// The engine's output, line by line: every line reads as one of the known
// kinds, a port comes only from a LISTEN line, and a failure's message has
// no surrounding white space.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/monitor_line.h"
#include "fuzz_support.h"

using vb::fuzz::fail;
using K = vb::engine::MonitorLine::Kind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = vb::fuzz::as_text(data, size);
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const vb::engine::MonitorLine m = vb::engine::read_monitor_line(line);
    if (m.kind != K::Listen && m.port != 0) fail("a port outside a LISTEN line", line);
    if (m.kind == K::Ready && line != "READY") fail("READY from another line", line);
    if (m.kind == K::Failed) {
      const std::string_view blanks = " \t\r\n\f\v";
      if (!m.message.empty() && (blanks.find(m.message.front()) != std::string_view::npos ||
                                 blanks.find(m.message.back()) != std::string_view::npos))
        fail("white space stayed", line);
    }
  }
  return 0;
}
