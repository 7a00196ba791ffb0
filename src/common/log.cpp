#include "common/log.h"

#include <cstdio>
#include <string>

namespace vb {

void log_line(std::string_view tag, std::string_view message) {
  // One write per line, so lines of different threads do not interleave.
  std::string line;
  line.reserve(tag.size() + message.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vb
