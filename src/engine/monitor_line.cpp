/*
 * Sorts one line of engine output into a MonitorLine by testing for the port announcement, then
 * for a stop, then for the exact word READY, and leaves anything else Ignored.
 */
#include "engine/monitor_line.h"

namespace vb::engine {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool parse_port(std::string_view text, std::uint16_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value small enough that the next multiplication cannot
    // overflow, however long the text. On failure out is left untouched.
    if (value > 65535) return false;
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

MonitorLine read_monitor_line(std::string_view line) {
  MonitorLine out;
  if (line.size() >= 7 && starts_with(line, "LISTEN ")) {
    out.kind = MonitorLine::Kind::Listen;
    if (!parse_port(trim(line.substr(7)), out.port)) out.port = 0;
    return out;
  }
  if (line.size() >= 7 && starts_with(line, "STOPPED")) {
    const std::string_view rest = line.substr(7);
    // The word anywhere in the rest makes it a failure: "STOPPED error: port busy" gives Failed
    // with "port busy".
    if (rest.find("error") == std::string_view::npos) {
      out.kind = MonitorLine::Kind::Stopped;
      return out;
    }
    std::string_view message = trim(rest);
    while (starts_with(message, "error:")) message.remove_prefix(6);
    out.kind = MonitorLine::Kind::Failed;
    out.message = std::string(trim(message));
    return out;
  }
  // Compared whole and untrimmed, so "READY" with a trailing space stays Ignored.
  if (line == "READY") out.kind = MonitorLine::Kind::Ready;
  return out;
}

}  // namespace vb::engine
