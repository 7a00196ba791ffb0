#include "platform/json_strict.h"

#include <set>
#include <vector>

namespace vb {
namespace {

template <class J>
Result<J> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  auto cb = [&](int, typename J::parse_event_t ev, J& parsed) {
    using E = typename J::parse_event_t;
    if (ev == E::object_start) {
      seen.emplace_back();
    } else if (ev == E::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (ev == E::key && !seen.empty()) {
      if (!seen.back().insert(parsed.template get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  J v = J::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (v.is_discarded()) return err("invalid JSON");
  if (duplicate) return err("duplicate key");
  return v;
}

}  // namespace

Result<json> parse_json_strict(std::string_view text) { return parse_strict<json>(text); }
Result<ordered_json> parse_ordered_json_strict(std::string_view text) {
  return parse_strict<ordered_json>(text);
}

std::string dump_json(const json& v, int indent) {
  return v.dump(indent, ' ', false, json::error_handler_t::replace);
}
std::string dump_json(const ordered_json& v, int indent) {
  return v.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace vb
