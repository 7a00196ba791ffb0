// The self-test's instruction file, which names whatever file the variable
// points at: read as the program reads it, every key keeps its default
// unless the value is of exactly the listed type, and the report built from
// the cases is always written.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "main/selftest_report.h"
#include "main/selftest_spec.h"

namespace {

using nlohmann::json;
using vb::fuzz::fail;

const json* key(const json& v, const char* name) {
  if (!v.is_object() || !v.contains(name)) return nullptr;
  return &v.at(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vb::fuzz::as_text(data, size);
  const json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return 0;
  const vb::selftest::Spec spec = vb::selftest::read_spec(value);

  const json* soak = key(value, "soak_minutes");
  if (spec.soak_minutes.has_value() != (soak && soak->is_number_unsigned())) fail("soak minutes type", text);
  const json* quit = key(value, "quit");
  if (!spec.quit && !(quit && quit->is_boolean())) fail("quit without a boolean", text);
  const json* out = key(value, "out");
  if (!(out && out->is_string()) && spec.out != vb::selftest::kDefaultOutDir)
    fail("out without a string", text);
  const json* cases = key(value, "cases");
  if (spec.cases.size() != (cases && cases->is_array() ? cases->size() : 0)) fail("case count", text);
  const json* extra = key(value, "extra_windows");
  if (spec.extra_windows.has_value() != (extra && extra->is_array())) fail("extra windows", text);

  vb::selftest::ReportParts parts;
  for (const auto& c : spec.cases)
    parts.cases.push_back(vb::selftest::case_result(c, std::nullopt, -1, std::nullopt));
  const std::string written = vb::selftest::pretty_json(vb::selftest::report_object(parts));
  if (json::parse(written, nullptr, false).is_discarded()) fail("report does not read back", written);
  return 0;
}
