#pragma once
// What the self-test records: the result of each measured case, the routing
// check's inputs and entries, the final report, and the form in which they
// are written. Display-free.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/input_resolution.h"
#include "main/selftest_spec.h"

namespace vb::selftest {

// Two-space indentation, keys in ascending byte order; text that is not
// valid UTF-8 is replaced, never thrown on.
std::string pretty_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::json& value);

// `tab`: the tab's information, none without an answer; `snapshot`: the
// picture's path when one lies in the output directory.
nlohmann::json case_result(const CaseSpec& c, const std::optional<nlohmann::json>& tab,
                           std::int64_t history_added, const std::optional<std::string>& snapshot);
nlohmann::json case_without_tab(const CaseSpec& c);

// Each part is null when its step did not run or got no answer.
struct ReportParts {
  nlohmann::json cases = nlohmann::json::array();
  std::optional<nlohmann::json> downloads;
  std::optional<nlohmann::json> restored;
  std::optional<nlohmann::json> routing;
  std::optional<nlohmann::json> windows;
};
nlohmann::json report_object(const ReportParts& parts);

// The internal pages the routing check opens by link, in order.
inline constexpr std::array<std::string_view, 7> kMenuPages = {
    "settings", "history", "bookmarks", "downloads", "shields", "about", "licences"};
// The typed inputs of the routing check, in order.
const std::vector<std::string>& typed_inputs();
// "go {address}", "blocked" or "ask-os {address}".
std::string typed_result(const browser::InputOutcome& outcome);

// The tab whose label ends in the greatest number after its last "-"; the
// later one on equal numbers. None for an empty list.
std::optional<std::string> newest_tab(const std::vector<std::string>& labels);

}  // namespace vb::selftest
