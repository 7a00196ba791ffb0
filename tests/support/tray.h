#pragma once
// The test desktop's tray (StatusNotifier host): registered items are
// named "bus-name/object/path". Reads an item's properties (Title, ToolTip,
// IconName, Status, Menu...) and its menu (com.canonical.dbusmenu layout as
// {"id", "properties", "children"}), clicks menu entries and activates the
// item as a left click would. Calls keep the main context running, so the
// item may live in the test's own process.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace vb::test {

vb::Result<std::vector<std::string>> tray_items();
// The first registered item, waiting up to `timeout`.
std::optional<std::string> wait_for_tray_item(std::chrono::milliseconds timeout = std::chrono::seconds(30));

vb::Result<nlohmann::json> tray_properties(const std::string& item);
vb::Result<nlohmann::json> tray_menu(const std::string& item);
// `entry` is a menu id or a label (mnemonic underscores ignored).
vb::Status tray_click(const std::string& item, const std::string& entry);
vb::Status tray_activate(const std::string& item, int x = 0, int y = 0);

}  // namespace vb::test
