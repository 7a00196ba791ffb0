/*
 * Builds the text of a guarded script call; both names go in unquoted, so they must pass an ASCII
 * identifier check first, and the arguments go in as JSON.
 */
#include "platform/page_call.h"

#include "platform/json_strict.h"

namespace vb::platform {
namespace {

bool is_identifier(const std::string& s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    // Digits may not lead: "a1" passes, "1a" fails. A dot fails too, so "a.b" cannot reach a
    // nested object.
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> page_call_script(const std::string& global, const std::string& method,
                                            const nlohmann::json& args) {
  if (!is_identifier(global) || !is_identifier(method)) return std::nullopt;
  std::string list;
  if (args.is_array()) {
    for (const auto& a : args) {
      if (!list.empty()) list += ',';
      list += dump_json(a);
    }
  } else {
    list = dump_json(args);
  }
  return "window." + global + "&&window." + global + "." + method + "(" + list + ")";
}

}  // namespace vb::platform
