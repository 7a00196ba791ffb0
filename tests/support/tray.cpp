/*
 * Acts as a tray host for tests, over D-Bus: it finds items through the watcher, reads their
 * properties and menus, and sends clicks. split_item cuts an item's name into bus name and object
 * path, and the item's Menu property gives the path that the menu calls go to. tray_click fetches
 * the menu afresh, finds the entry in that layout and sends its id, so no id is kept from one
 * click to the next.
 */
#include "support/tray.h"

#include <algorithm>

#include "support/dbus_call.h"
#include "support/main_loop_wait.h"

namespace vb::test {

namespace {
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";

struct ItemAddress {
  std::string bus_name, path;
};

vb::Result<ItemAddress> split_item(const std::string& item) {
  auto slash = item.find('/');
  // A bus name cannot contain a slash, so the first one starts the path:
  // ":1.42/StatusNotifierItem" gives ":1.42" and "/StatusNotifierItem". A slash at position 0
  // means there is no bus name.
  if (slash == std::string::npos || slash == 0) return vb::err("not a tray item: " + item);
  return ItemAddress{item.substr(0, slash), item.substr(slash)};
}

vb::Result<std::string> menu_path(const ItemAddress& a) {
  auto menu = dbus_property(a.bus_name, a.path, kItemIface, "Menu");
  if (!menu) return vb::err(menu.error());
  return std::string(g_variant_get_string(menu->get(), nullptr));
}

nlohmann::json layout_node(GVariant* node) {
  // (ia{sv}av)
  vb::GVariantPtr id(g_variant_get_child_value(node, 0));
  vb::GVariantPtr props(g_variant_get_child_value(node, 1));
  vb::GVariantPtr children(g_variant_get_child_value(node, 2));
  nlohmann::json out{{"id", g_variant_get_int32(id.get())},
                     {"properties", variant_to_json(props.get())},
                     {"children", nlohmann::json::array()}};
  const gsize n = g_variant_n_children(children.get());
  for (gsize i = 0; i < n; ++i) {
    vb::GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
    // The children are an array of variants, so each node must be unboxed before the recursion can
    // read its fields.
    vb::GVariantPtr child(g_variant_get_variant(boxed.get()));
    out["children"].push_back(layout_node(child.get()));
  }
  return out;
}

// Searches depth first, a node before its children, so the first match in menu order wins. The
// result points into `node`, and the tree must outlive it.
const nlohmann::json* find_entry(const nlohmann::json& node, const std::string& key) {
  auto plain = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    return s;
  };
  std::string label = node["properties"].value("label", "");
  // Underscores are dropped on both sides, so "_Open" matches "Open". Entries without a label,
  // such as separators, can be reached by id alone.
  if (std::to_string(node["id"].get<int>()) == key || (!label.empty() && plain(label) == plain(key))) {
    return &node;
  }
  for (const auto& child : node["children"]) {
    if (auto* found = find_entry(child, key)) return found;
  }
  return nullptr;
}
}  // namespace

vb::Result<std::vector<std::string>> tray_items() {
  auto items = dbus_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                             "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
  if (!items) return vb::err(items.error());
  return variant_to_json(items->get()).get<std::vector<std::string>>();
}

std::optional<std::string> wait_for_tray_item(std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  wait_until(
      [&] {
        auto items = tray_items();
        // A failed query counts as no item yet, so the wait goes on.
        if (items && !items->empty()) found = items->front();
        return found.has_value();
      },
      timeout);
  return found;
}

vb::Result<nlohmann::json> tray_properties(const std::string& item) {
  auto a = split_item(item);
  if (!a) return vb::err(a.error());
  auto all = dbus_call(a->bus_name, a->path, "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", kItemIface));
  if (!all) return vb::err(all.error());
  vb::GVariantPtr dict(g_variant_get_child_value(all->get(), 0));
  return variant_to_json(dict.get());
}

vb::Result<nlohmann::json> tray_menu(const std::string& item) {
  auto a = split_item(item);
  if (!a) return vb::err(a.error());
  auto path = menu_path(*a);
  if (!path) return vb::err(path.error());
  // A host asks before showing; some menus fill themselves only then.
  (void)dbus_call(a->bus_name, *path, kMenuIface, "AboutToShow", g_variant_new("(i)", 0));
  const gchar* none[] = {nullptr};
  // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
  // properties.
  auto layout = dbus_call(a->bus_name, *path, kMenuIface, "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, none));
  if (!layout) return vb::err(layout.error());
  // Child 0 of the reply is the layout's revision; the root node comes second.
  vb::GVariantPtr root(g_variant_get_child_value(layout->get(), 1));
  return layout_node(root.get());
}

vb::Status tray_click(const std::string& item, const std::string& entry) {
  auto menu = tray_menu(item);
  if (!menu) return vb::err(menu.error());
  const nlohmann::json* node = find_entry(*menu, entry);
  if (!node) return vb::err("no menu entry " + entry);
  // Needs no check: tray_menu has already split the same string.
  auto a = split_item(item);
  auto path = menu_path(*a);
  if (!path) return vb::err(path.error());
  // The event's time is in whole seconds, so the microseconds of g_get_real_time are divided to
  // fit 32 bits.
  auto r = dbus_call(a->bus_name, *path, kMenuIface, "Event",
                     g_variant_new("(isvu)", (*node)["id"].get<int>(), "clicked",
                                   g_variant_new_int32(0), static_cast<guint32>(g_get_real_time() / 1000000)));
  if (!r) return vb::err(r.error());
  return {};
}

vb::Status tray_activate(const std::string& item, int x, int y) {
  auto a = split_item(item);
  if (!a) return vb::err(a.error());
  auto r = dbus_call(a->bus_name, a->path, kItemIface, "Activate", g_variant_new("(ii)", x, y));
  if (!r) return vb::err(r.error());
  return {};
}

}  // namespace vb::test
