/*
 * Turns the self-test's JSON into a `Spec` without ever rejecting it. The `take_` helpers write to
 * a field only when the key holds the right type, so whatever default the struct gave stays in
 * place otherwise. `read_spec` applies them to the top level and calls the case and window readers
 * for each array element.
 */
#include "main/selftest_spec.h"

namespace vb::selftest {
namespace {

using nlohmann::json;

// The pointer leads into `obj` and is good only as long as that value lives. Null covers both a
// missing key and a value that is no object.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

void take_bool(const json& obj, const char* key, bool& out) {
  if (const json* v = member(obj, key); v && v->is_boolean()) out = v->get<bool>();
}

void take_string(const json& obj, const char* key, std::string& out) {
  if (const json* v = member(obj, key); v && v->is_string()) out = v->get<std::string>();
}

// A negative integer is stored signed by the parser, a non-negative one
// unsigned; fractions and exponents are floats.
std::optional<std::uint64_t> count_of(const json& obj, const char* key) {
  const json* v = member(obj, key);
  // Accepts 5 and 0, but not -5, 5.0 or "5".
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::vector<std::string> strings_of(const json& obj, const char* key) {
  std::vector<std::string> out;
  const json* v = member(obj, key);
  if (!v || !v->is_array()) return out;
  // Entries of another type are skipped, so ["a", 1, "b"] gives "a" and "b".
  for (const auto& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace

CaseSpec read_case(const json& value) {
  CaseSpec c;
  take_string(value, "name", c.name);
  take_string(value, "url", c.url);
  // Tests whether there is a count, not its value, so a "wait" of 0 replaces the default of 12.
  if (auto wait = count_of(value, "wait")) c.wait_s = *wait;
  take_string(value, "shields", c.shields);
  take_bool(value, "private", c.is_private);
  take_bool(value, "close", c.close);
  return c;
}

ExtraWindowSpec read_extra_window(const json& value) {
  ExtraWindowSpec w;
  if (const json* url = member(value, "url"); url && url->is_string()) w.url = url->get<std::string>();
  take_bool(value, "private", w.is_private);
  take_bool(value, "minimize", w.minimize);
  return w;
}

Spec read_spec(const json& value) {
  Spec s;
  take_string(value, "out", s.out);
  take_bool(value, "share_cookie_test", s.share_cookie_test);
  take_bool(value, "restore_check", s.restore_check);
  s.soak_minutes = count_of(value, "soak_minutes");
  s.docs = strings_of(value, "docs");
  s.files = strings_of(value, "files");
  take_bool(value, "routing_check", s.routing_check);
  // An element that is no object still adds a case made of defaults: [1] gives one case for
  // "about:blank".
  if (const json* cases = member(value, "cases"); cases && cases->is_array())
    for (const auto& c : *cases) s.cases.push_back(read_case(c));
  if (const json* extra = member(value, "extra_windows"); extra && extra->is_array()) {
    // Set before the loop so that an empty array differs from a missing key: the step then runs
    // with no windows to open instead of being skipped.
    s.extra_windows.emplace();
    for (const auto& w : *extra) s.extra_windows->push_back(read_extra_window(w));
  }
  take_bool(value, "quit", s.quit);
  return s;
}

}  // namespace vb::selftest
