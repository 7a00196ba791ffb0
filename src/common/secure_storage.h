#pragma once
// Small secrets in the desktop's Secret Service, one entry per key under the
// program's service name. Every call blocks on D-Bus: run it off the main
// thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vb {

inline constexpr std::string_view kSecretService = "com.velbora.desktop";

// "invalid key" unless 1 to 128 bytes of ASCII letters, numerals, ".", "_", ":", "-".
Status check_secret_key(std::string_view key);
// "invalid value" unless 1 to 2048 bytes in 33..126.
Status check_secret_value(std::string_view value);

// The stored value, or nothing when there is no entry. Any other failure
// answers the secret store's own description of it.
Result<std::optional<std::string>> keyring_get(std::string_view key);
// Stores or replaces the value; the value is checked before the key.
Status keyring_set(std::string_view key, std::string_view value);
// Removes the entry; a missing entry counts as success.
Status keyring_delete(std::string_view key);

// Bodies of the page commands of the same names, once the dispatcher has
// read the arguments and checked that the caller is the main window.
Result<std::optional<std::string>> secure_get(std::string_view key);
Status secure_set(std::string_view key, std::string_view value);
Status secure_delete(std::string_view key);

}  // namespace vb
