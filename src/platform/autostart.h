#pragma once
// Start at login: an XDG autostart entry in $XDG_CONFIG_HOME/autostart that
// starts the program with fixed arguments.

#include <string>
#include <vector>

#include "platform/result.h"

namespace vb::platform {

class Autostart {
 public:
  // `app_id` names the entry file; `exe` is the program's absolute path.
  Autostart(std::string app_id, std::string name, std::string exe, std::vector<std::string> args);

  Status enable() const;
  Status disable() const;  // succeeds when there was no entry
  bool is_enabled() const;

  std::string entry_path() const;  // empty when there is no configuration directory
  std::string entry_text() const;

 private:
  std::string app_id_;
  std::string name_;
  std::string exe_;
  std::vector<std::string> args_;
};

// Quotes one argument for the Exec key of a desktop entry.
std::string quote_exec_arg(const std::string& arg);

}  // namespace vb::platform
