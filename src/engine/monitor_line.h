#pragma once
// The engine's output protocol, one line at a time: "LISTEN <port>",
// "READY", and lines beginning "STOPPED". Display-free.

#include <cstdint>
#include <string>
#include <string_view>

namespace vb::engine {

struct MonitorLine {
  enum class Kind { Ignored, Listen, Ready, Stopped, Failed };
  Kind kind = Kind::Ignored;
  std::uint16_t port = 0;  // Listen: the announced port, 0 when it does not read
  std::string message;     // Failed
};

// One line without its line end.
MonitorLine read_monitor_line(std::string_view line);

// A decimal unsigned 16-bit number with an optional leading "+".
bool parse_port(std::string_view text, std::uint16_t& out);

}  // namespace vb::engine
