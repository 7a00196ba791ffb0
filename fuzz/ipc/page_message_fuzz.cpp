// Messages from pages and the reader of a command's arguments: a message
// is taken whole or refused, header names come out in lower case, and the
// argument reader keeps its first failure whatever is read after it.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "main/dispatcher_args.h"
#include "platform/page_message.h"

namespace {

using vb::fuzz::fail;

// Keys the fuzzer can name; each is read as every kind in turn.
const char* const kKeys[] = {"path", "name", "on", "id", "size", "label", "options", "missing"};

void read_args(const std::string& command, const vb::ipc::Payload& payload, std::uint8_t order) {
  vb::ArgReader r(command, payload);
  std::optional<std::string> first_error;
  for (int i = 0; i < 16; ++i) {
    const char* key = kKeys[(order + i * 3) % std::size(kKeys)];
    switch (((order >> 3) + i) % 8) {
      case 0: (void)r.text(key); break;
      case 1: (void)r.optional_text(key); break;
      case 2: (void)r.boolean(key); break;
      case 3: (void)r.optional_boolean(key); break;
      case 4: (void)r.u32(key); break;
      case 5: (void)r.u64(key); break;
      case 6: (void)r.optional_u64(key); break;
      default: (void)r.optional_json(key); break;
    }
    if (first_error) {
      if (!r.failed() || r.error() != *first_error) fail("the reader's first failure changed", *first_error);
    } else if (r.failed()) {
      if (r.error().empty()) fail("a failure without a text");
      first_error = r.error();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vb::fuzz::as_text(data, size);
  auto msg = vb::ipc::parse_page_message(text);
  if (!msg) {
    // The call alone, as arguments of a command: the reader on any JSON.
    if (auto args = nlohmann::json::parse(text, nullptr, false); !args.is_discarded())
      read_args("fuzz", vb::ipc::Payload(args), static_cast<std::uint8_t>(size));
    return 0;
  }
  if (msg->href != text.substr(0, text.find('\n'))) fail("sender address changed", msg->href);
  for (const auto& [name, value] : msg->headers)
    for (char c : name)
      if (c >= 'A' && c <= 'Z') fail("header name not in lower case", name);
  read_args(msg->command, msg->payload, static_cast<std::uint8_t>(size));
  return 0;
}
