/*
 * Shapes the self-test's findings into JSON and holds the fixed inputs of the routing check. Each
 * case becomes one entry, and `report_object` wraps the entries together with the optional parts,
 * turning an absent part into null so that the report has the same keys whatever ran. The rest
 * turns outcomes and tab labels into plain values and keeps no state between calls.
 */
#include "main/selftest_report.h"

#include <charconv>

#include "platform/asset_origin.h"

namespace vb::selftest {
namespace {

using nlohmann::json;

json or_null(const std::optional<json>& v) { return v ? *v : json(nullptr); }

// The decimal number after the last "-"; 0 when that text is not one (or
// does not fit).
std::uint64_t label_number(std::string_view label) {
  const auto dash = label.rfind('-');
  if (dash == std::string_view::npos) return 0;
  const std::string_view digits = label.substr(dash + 1);
  std::uint64_t n = 0;
  // Parsing stops at the first character that is no digit, so the end is compared too: "tab-12"
  // gives 12, while "tab-12x" and "tab-" give 0.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return n;
}

}  // namespace

std::string pretty_json(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string compact_json(const json& value) {
  // An indent of -1 puts the whole value on one line, which suits a log entry.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json case_result(const CaseSpec& c, const std::optional<json>& tab, std::int64_t history_added,
                 const std::optional<std::string>& snapshot) {
  return {{"name", c.name},
          {"url", c.url},
          {"shields", c.shields},
          {"private", c.is_private},
          {"tab", or_null(tab)},
          // No probe handler exists on this platform, so nothing ever
          // reports back; the keys stay for readers of the report.
          {"probe", nullptr},
          {"drm", json::array()},
          {"history_added", history_added},
          {"snapshot", snapshot ? json(*snapshot) : json(nullptr)}};
}

// Has only these two keys, so a reader of the report must look for "error" before expecting "tab"
// or "history_added".
json case_without_tab(const CaseSpec& c) { return {{"name", c.name}, {"error", "no tab"}}; }

json report_object(const ReportParts& parts) {
  return {{"cases", parts.cases},
          {"downloads", or_null(parts.downloads)},
          {"restored", or_null(parts.restored)},
          {"routing", or_null(parts.routing)},
          {"windows", or_null(parts.windows)}};
}

const std::vector<std::string>& typed_inputs() {
  static const std::vector<std::string> inputs = {
      std::string(kAssetOrigin) + "/browser/settings.html",
      "velbra://history",
      "about:blank",
      "about:settings",
      "chrome://settings",
      "javascript:alert(1)",
      "data:text/html,hi",
      "mailto:someone@example.com",
      "file:///tmp/Quarterly report v2.final.draft.pdf",
      "/tmp/x.pdf",
      "~/Downloads/a b.pdf",
      "weather tomorrow",
      "bbc.com",
      "localhost:3000",
  };
  return inputs;
}

// A refused input leaves the switch and gets the final return, so an address appears only for
// inputs that are loaded or handed outside.
std::string typed_result(const browser::InputOutcome& outcome) {
  switch (outcome.kind) {
    case browser::InputOutcome::Kind::Load:
      return "go " + outcome.address;
    case browser::InputOutcome::Kind::External:
      return "ask-os " + outcome.address;
    case browser::InputOutcome::Kind::Refused:
      break;
  }
  return "blocked";
}

std::optional<std::string> newest_tab(const std::vector<std::string>& labels) {
  std::optional<std::string> best;
  std::uint64_t best_n = 0;
  for (const auto& label : labels) {
    const std::uint64_t n = label_number(label);
    // Compares numbers, not text, so "tab-10" beats "tab-9". With `>=`, "a-10" followed by "b-10"
    // gives "b-10".
    if (!best || n >= best_n) {
      best = label;
      best_n = n;
    }
  }
  return best;
}

}  // namespace vb::selftest
