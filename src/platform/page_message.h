#pragma once
// Reads one page call as the page script writes it:
//   {"id":N,"cmd":"name","headers":{"x-name":"text",…},"args":…}
// A page can send anything here, so the reader never gives up on a call
// silently: whenever the message carried an id, the outcome says how to
// answer that id. Arguments nested deeper than a fixed limit are refused
// while reading (no deep value is ever built, so none is ever copied or
// written recursively), and strings are moved, not copied, into the value.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vb::ipc {

// Levels of arrays and objects the arguments may hold, the arguments'
// own object included: far beyond any real call.
inline constexpr std::size_t kMaxArgsDepth = 256;

struct CallMessage {
  enum class Fault {
    None,
    Message,  // not a call at all: answer `error` at once
    Args,     // a call whose arguments are refused: answer `error` once the call was admitted
  };
  std::optional<nlohmann::json> id;  // a number or string, when the message carried one
  std::optional<std::string> command;
  std::map<std::string, std::string> headers;  // names in lower case; non-text values are left out
  std::optional<nlohmann::json> args;          // the "args" member, when present
  Fault fault = Fault::None;
  std::string error;
};

CallMessage read_call_message(std::string_view text);

}  // namespace vb::ipc
