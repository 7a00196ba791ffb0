#pragma once
// Parsing of filter-list lines into rule descriptions, before compilation.
// Internal to the engine; exposed for its tests and fuzzers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vb::shields {

// Whether s holds any of the characters of set. (The standard library's
// find_first_of searches the set once per character of s, which costs more
// than the rest of parsing.)
inline bool contains_any(std::string_view s, std::string_view set) {
  for (char c : s)
    for (char x : set)
      if (c == x) return true;
  return false;
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

enum class RuleAction : std::uint8_t {
  kBlock,         // block (or, for an exception, allow)
  kRedirect,      // block and answer with a resource
  kRedirectRule,  // answer with a resource only when something else blocks
  kRemoveParam,   // strip query parameters from the address
  kNone,          // a rule for other layers (cosmetic exceptions, popups): never matches a request
};

struct NetworkRule {
  bool exception = false;
  bool important = false;
  bool match_case = false;
  bool badfilter = false;
  bool left_anchor = false;      // "|" at the start
  bool hostname_anchor = false;  // "||" at the start
  bool right_anchor = false;     // "|" at the end
  bool is_regex = false;         // "/.../"
  bool first_party = true;       // may match first-party requests
  bool third_party = true;       // may match third-party requests
  std::uint32_t types = 0;       // request types it matches
  RuleAction action = RuleAction::kBlock;
  std::string pattern;  // without anchors; lower case unless match_case or a regex
  std::string value;    // the redirect resource or the removeparam value
  std::vector<std::string> domains, not_domains;  // domain= / from=
  std::vector<std::string> to, not_to;            // to=
  std::vector<std::string> denyallow;
  std::string key;  // the rule's text without "badfilter", to pair a $badfilter with its target
};

struct CosmeticRule {
  bool exception = false;
  bool scriptlet = false;  // "+js(...)"
  std::string domains;     // the text before the marker
  std::string marker;      // "##", "#?#", "#$#", ...
  std::string body;
};

enum class LineKind { kEmpty, kComment, kNetwork, kHosts, kCosmetic, kSkipped };

// Parses one line of a list (no line ending). Hosts-file lines give one
// network rule per host name in `hosts`.
struct ParsedLine {
  LineKind kind = LineKind::kEmpty;
  NetworkRule network;
  CosmeticRule cosmetic;
  std::vector<std::string> hosts;
};
void parse_line(std::string_view line, ParsedLine& out);

// Evaluates an "!#if" condition in the engine's fixed environment: no
// browser flavour, no extension flavour and no optional capability, so every
// identifier is false except "true". Malformed or too deep conditions are false.
bool evaluate_condition(std::string_view expression);

// Calls f(line) for each line of text that the "!#if"/"!#else"/"!#endif"
// directives keep; "!#include" is ignored.
template <class F>
void for_each_active_line(std::string_view text, F&& f);

}  // namespace vb::shields

#include "shields/filter_parse_inl.h"
