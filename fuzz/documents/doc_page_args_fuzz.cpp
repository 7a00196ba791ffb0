// What a document page sends with its commands: the bytes of a raw-body
// command (a raw body, a JSON array, or base64 in "data"), its header
// values and numbers, and the names it reports (also as a print file's).
// Nothing crashes, a decoded array has one byte per element, and a kept
// header holds only visible ASCII and tabs.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "documents/doc_command_rules.h"
#include "documents/save_rules.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A page's call reaches the command only within the page-call reader's
  // nesting limit, and copying a value recurses.
  const auto parsed = vb::fuzz::json_nesting(text) > vb::fuzz::kMaxBuiltNesting
                          ? nlohmann::json(nlohmann::json::value_t::discarded)
                          : nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) {
    const auto bytes = vb::decode_data_arg(vb::ipc::Payload(parsed));
    if (bytes && parsed.is_array() && bytes->size() != parsed.size()) __builtin_trap();
    if (!bytes && bytes.error() != "expected bytes" && bytes.error() != "bad base64") __builtin_trap();
  }
  const std::map<std::string, std::string> headers{{"x-doc-version", std::string(text)}};
  if (const auto value = vb::header_text(headers, "x-doc-version")) {
    for (unsigned char c : *value)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) __builtin_trap();
  }
  const std::string name = vb::clean_doc_name(text);
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    // A NUL is dropped with the other control characters, so the whole text validates.
    __builtin_trap();
  }
  if (g_utf8_strlen(name.c_str(), static_cast<gssize>(name.size())) > 160) __builtin_trap();

  // Request and version numbers: what is read back prints as the digits sent.
  if (const auto n = vb::parse_header_u64(text)) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (std::to_string(*n) != digits) __builtin_trap();
  }
  if (const auto r = vb::parse_header_u32(text); r && vb::parse_header_u64(text) != *r) __builtin_trap();

  // A print file's name stays one harmless name in the print folder.
  const std::string print = vb::print_clean_name(text);
  if (print.empty() || print.find('/') != std::string::npos) __builtin_trap();
  if (!g_utf8_validate(print.data(), static_cast<gssize>(print.size()), nullptr)) __builtin_trap();
  if (g_utf8_strlen(print.c_str(), static_cast<gssize>(print.size())) > 80) __builtin_trap();
  return 0;
}
