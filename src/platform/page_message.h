#pragma once
// A call from a page as the page's script posts it: the sending document's
// address, a line break, then the call as JSON ({"id", "cmd", "headers",
// "args" or "bytes"}). Pages are outside input: a message that is not of
// this form is refused whole.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ipc.h"

namespace vb::ipc {

struct PageMessage {
  std::string href;    // the sending document's address, as the page says
  nlohmann::json id;   // echoed in the answer
  std::string command;
  std::map<std::string, std::string> headers;  // names in lower case
  Payload payload;     // "bytes" decoded, else "args", else an empty object
};

std::optional<PageMessage> parse_page_message(std::string_view text);

}  // namespace vb::ipc
