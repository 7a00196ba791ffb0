#pragma once
// The desktop settings: three switches that survive a restart, kept in
// "settings.json" in the application's configuration directory.

#include <optional>
#include <string>
#include <string_view>

namespace vb {

struct Shared;

struct Settings {
  bool quick_compose_shortcut = false;
  bool quick_expense_shortcut = true;
  bool doc_tabs = false;
  bool operator==(const Settings&) const = default;
};

// Full path of "settings.json"; nothing when no configuration directory.
std::optional<std::string> desktop_settings_path();

// Reads the file's text; anything malformed gives all defaults.
Settings parse_desktop_settings(std::string_view text);
// Exact file bytes: two-space indentation, declared key order, no final newline.
std::string serialize_desktop_settings(const Settings& s);

// Reads the file; never fails (defaults on any problem).
Settings load_desktop_settings();
// Writes the whole file; failures leave the old file in place and are not reported.
void save_desktop_settings(const Settings& s);

// Stores the "Open Documents in Tabs" switch and saves, holding the settings
// lock until the file is written; a poisoned lock changes nothing.
void set_doc_tabs(Shared& shared, bool on);

}  // namespace vb
