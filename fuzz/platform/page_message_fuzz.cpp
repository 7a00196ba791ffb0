// Calls from pages and the reader of a command's arguments: a call the strict
// JSON reader takes is read alike (or its arguments refused as too deep), a
// refusal never grows with the input, accepted arguments nest only so deep,
// header names come out in lower case, and the argument reader keeps its
// first failure whatever is read after it.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/json_strict.h"
#include "platform/page_message.h"
#include "shell/dispatcher_args.h"

namespace {

using vb::fuzz::fail;
using vb::ipc::CallMessage;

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

// Only called on arguments the reader took, which nest at most
// kMaxArgsDepth levels, so the recursion stays short.
std::size_t depth_of(const nlohmann::json& v) {
  if (!v.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : v) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vb::fuzz::as_text(data, size);
  const auto msg = vb::ipc::read_call_message(text);

  if (msg.fault == CallMessage::Fault::None) {
    if (!msg.command) fail("a call without a command");
    if (msg.args && depth_of(*msg.args) > vb::ipc::kMaxArgsDepth) fail("arguments nested too deep");
  } else {
    if (!msg.error.starts_with("invalid message: ") && !msg.error.starts_with("invalid args `"))
      fail("a refusal without its form", msg.error);
    if (msg.error.size() > 2048) fail("a refusal repeats the input", msg.error);
    if (msg.fault == CallMessage::Fault::Args && (!msg.command || msg.args)) fail("refused arguments kept");
  }
  for (const auto& [name, value] : msg.headers)
    for (char c : name)
      if (c >= 'A' && c <= 'Z') fail("header name not in lower case", name);

  // What the strict reader takes whole as a call is read alike.
  if (auto whole = vb::parse_json_strict(text); whole && whole->is_object()) {
    const auto& w = *whole;
    if (const auto cmd = w.find("cmd"); cmd != w.end() && cmd->is_string()) {
      if (msg.fault == CallMessage::Fault::Message) fail("a whole call refused", msg.error);
      if (msg.command != cmd->get<std::string>()) fail("command changed");
      if (const auto id = w.find("id"); id != w.end() && (id->is_number() || id->is_string()) && msg.id != *id)
        fail("id changed");
      if (msg.fault == CallMessage::Fault::None) {
        const auto args = w.find("args");
        if ((args == w.end()) != !msg.args) fail("arguments lost or invented");
        if (msg.args && *msg.args != *args) fail("arguments changed");
      }
    }
  }

  if (msg.fault == CallMessage::Fault::None) {
    read_args(*msg.command, vb::ipc::Payload(msg.args.value_or(nlohmann::json::object())),
              static_cast<std::uint8_t>(size));
  } else if (auto args = nlohmann::json::parse(text, nullptr, false); !args.is_discarded()) {
    // Not a call: the input as arguments, the reader on any JSON.
    read_args("fuzz", vb::ipc::Payload(std::move(args)), static_cast<std::uint8_t>(size));
  }
  return 0;
}
