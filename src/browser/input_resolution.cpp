#include "browser/input_resolution.h"

#include <array>

#include "browser/tab_rules.h"
#include "platform/url.h"

namespace vb::browser {
namespace {

constexpr std::array<std::string_view, 4> kLoadSchemes = {"http", "https", "file", "about"};
constexpr std::array<std::string_view, 3> kAppSchemes = {"mailto", "tel", "sms"};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

InputOutcome resolve_input(std::string_view input) {
  const std::string_view text = trim(input);
  if (text.empty()) return {};
  const bool has_scheme_mark = text.find(':') != std::string_view::npos;
  if (auto u = url::parse(text); u && has_scheme_mark) {
    for (auto s : kLoadSchemes)
      if (u->scheme == s) return {InputOutcome::Kind::Load, u->href()};
    if (internal_page_name(*u)) return {InputOutcome::Kind::Load, u->href()};
    for (auto s : kAppSchemes)
      if (u->scheme == s) return {InputOutcome::Kind::External, u->href()};
    // "example.com:8080/x" reads as a scheme; anything else is refused.
    if (text.find("://") != std::string_view::npos || text.find('.') == std::string_view::npos) return {};
  }
  if (text.find(' ') != std::string_view::npos || text.find('.') == std::string_view::npos) return {};
  if (auto u = url::parse("https://" + std::string(text)); u && u->host && !u->host->empty())
    return {InputOutcome::Kind::Load, u->href()};
  return {};
}

}  // namespace vb::browser
