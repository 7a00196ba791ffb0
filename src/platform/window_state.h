#pragma once
// Remembers where windows were: size, position, maximized state and
// decorations, by window label, in one JSON file. The product decides which
// labels are kept (a filter) and which are neither saved nor restored (a
// deny list). Main thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vb::platform {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool decorated = true;
  bool operator==(const WindowState&) const = default;
};

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

class WindowStateStore {
 public:
  using Filter = std::function<bool(std::string_view label)>;

  // Reads `path` now; a missing or unreadable file starts empty.
  WindowStateStore(std::string path, Filter keep, std::vector<std::string> deny);

  // The saved state of the label; nothing for a denied or unknown label.
  std::optional<WindowState> restore(std::string_view label) const;
  // Notes the current state (ignored for labels the filter or deny list refuse).
  void remember(const std::string& label, const WindowState& state);
  // Writes every remembered state; the old file stays whole on failure.
  Status save() const;

  bool allowed(std::string_view label) const;

 private:
  std::string path_;
  Filter keep_;
  std::vector<std::string> deny_;
  std::map<std::string, WindowState, std::less<>> states_;
};

}  // namespace vb::platform
