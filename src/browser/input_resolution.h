#pragma once
// What typed or given input means as an address: a page to load, an
// address for another application, or nothing usable.

#include <string>
#include <string_view>

namespace vb::browser {

struct InputOutcome {
  enum class Kind { Load, External, Refused };
  Kind kind = Kind::Refused;
  std::string address;
};

InputOutcome resolve_input(std::string_view input);

}  // namespace vb::browser
