#pragma once
// Links of the program's own schemes handed over by the desktop. The module
// knows the schemes of the built-in configuration, remembers the link of the
// latest launch that carried exactly one such link, tells its listeners
// about each one, and registers the program with the desktop as the
// handler of those schemes.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace vb {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

class DeepLinks {
 public:
  using Listener = std::function<void(const std::string& event, const std::string& payload)>;

  // `exe`: the program the desktop starts for a link.
  DeepLinks(std::vector<std::string> schemes, std::string exe);

  // The schemes of the "deep-link" module settings ({"desktop": {"schemes": [...]}}).
  static std::vector<std::string> schemes_from_settings(const nlohmann::ordered_json& module_settings);

  const std::vector<std::string>& schemes() const { return schemes_; }

  // Looks at a launch's arguments (program name first). Exactly one argument
  // that parses as a URL of a known scheme becomes the current link, and
  // every listener gets the event with the JSON array of that one URL.
  void observe(const std::vector<std::string>& args);
  // The current link as a list (empty when there is none).
  std::vector<std::string> current() const;

  void listen(Listener listener);

  // Writes the handler entry into the user's applications folder and makes
  // it the default for the scheme.
  Status register_scheme(const std::string& scheme) const;

  // Where register_scheme writes, for a data and a configuration directory.
  static std::string entry_path(const std::string& data_dir);
  static std::string mimeapps_path(const std::string& config_dir);
  std::string entry_text() const;

 private:
  std::vector<std::string> schemes_;
  std::string exe_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
  std::vector<Listener> listeners_;
};

// The URLs of a "deep-link://new-url" payload, each in its normalized text
// form; nothing when the payload is not a JSON array of URLs.
std::optional<std::vector<std::string>> deep_link_event_urls(std::string_view payload);

// The desktop entry id of the link handler.
inline constexpr std::string_view kLinkHandlerEntry = "com.velbora.desktop.url-handler.desktop";

}  // namespace vb
