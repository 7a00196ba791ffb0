/*
 * Splits a list into lines and passes on those that the conditional directives keep. The flag
 * active holds the state for the current line, and the stack holds what is needed to restore it at
 * each "!#endif". Directives are tracked in inactive blocks too, so nesting stays in step.
 */
#pragma once
// Directive handling of for_each_active_line, kept out of the main header.

#include <vector>

namespace vb::shields {

template <class F>
void for_each_active_line(std::string_view text, F&& f) {
  struct Frame {
    bool parent_active;
    bool condition;
    bool in_else;
  };
  std::vector<Frame> stack;
  bool active = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("!#")) {
      if (line.starts_with("!#if ") || line == "!#if") {
        bool cond = evaluate_condition(line.size() > 4 ? line.substr(5) : std::string_view());
        stack.push_back({active, cond, false});
        active = active && cond;
      } else if (line.starts_with("!#else")) {
        if (!stack.empty() && !stack.back().in_else) {
          // in_else makes a second "!#else" of the same block have no effect. The branch opens
          // only if the enclosing block is active.
          stack.back().in_else = true;
          active = stack.back().parent_active && !stack.back().condition;
        }
      } else if (line.starts_with("!#endif")) {
        if (!stack.empty()) {
          active = stack.back().parent_active;
          stack.pop_back();
        }
      }
      continue;  // "!#include" and unknown directives are ignored
    }
    if (active) f(line);
  }
}

}  // namespace vb::shields
