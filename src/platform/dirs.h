#pragma once
// The user's directories, per the XDG base-directory rules. Each answers
// nothing when it cannot be determined (no usable variable and no home).

#include <optional>
#include <string>

namespace vb::dirs {

// Application identifier; names the program's own folders.
inline constexpr const char* kAppId = "com.velbora.desktop";

std::optional<std::string> home();
// $XDG_CONFIG_HOME when absolute, else ~/.config (likewise for the others).
std::optional<std::string> user_config();
std::optional<std::string> user_data();
std::optional<std::string> user_cache();
// The user's folders joined with kAppId.
std::optional<std::string> app_config();
std::optional<std::string> app_data();
std::optional<std::string> app_cache();
// The Downloads folder (XDG user dirs), else ~/Downloads.
std::optional<std::string> downloads();

}  // namespace vb::dirs
