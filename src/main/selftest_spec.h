#pragma once
// The scripted self-test's instructions: what to run, read from one JSON
// value with a default for every key that is missing or of another type.
// Display-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb::selftest {

inline constexpr std::string_view kDefaultOutDir = "/tmp/vb-selftest";

struct CaseSpec {
  std::string name = "case";
  std::string url = "about:blank";
  std::uint64_t wait_s = 12;
  std::string shields = "standard";
  bool is_private = false;
  bool close = true;
};

struct ExtraWindowSpec {
  std::optional<std::string> url;
  bool is_private = false;
  bool minimize = false;
};

struct Spec {
  std::string out{kDefaultOutDir};
  bool share_cookie_test = false;
  bool restore_check = false;
  std::optional<std::uint64_t> soak_minutes;  // none: no soak
  std::vector<std::string> docs;
  std::vector<std::string> files;
  bool routing_check = false;
  std::vector<CaseSpec> cases;
  std::optional<std::vector<ExtraWindowSpec>> extra_windows;  // none: step skipped
  bool quit = true;
};

// Booleans count only as JSON true or false, integers only as non-negative
// JSON integers; a value that is not an object gives every default.
Spec read_spec(const nlohmann::json& value);
CaseSpec read_case(const nlohmann::json& value);
ExtraWindowSpec read_extra_window(const nlohmann::json& value);

}  // namespace vb::selftest
