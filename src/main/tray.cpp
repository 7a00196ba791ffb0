#include "main/tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <map>

#include "main/app_config.h"
#include "main/app_windows.h"
#include "platform/gobj.h"
#include "main/desktop_settings.h"
#include "main/shared.h"
#include "main/tray_menu.h"
#include "platform/autostart.h"
#include "platform/threads.h"

namespace vb {
namespace {

using platform::App;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

struct Entry {
  std::string name;  // the menu id given to handle_menu_event
  std::string label;
  TrayItemKind kind = TrayItemKind::Item;
  bool enabled = true;
  bool checked = false;
  std::int32_t parent = 0;
  std::vector<std::int32_t> children;
};

struct Tray {
  App* app = nullptr;
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  guint owner = 0, item_reg = 0, menu_reg = 0, watcher_watch = 0;
  std::map<std::int32_t, Entry> entries;  // 0 is the root
  std::int32_t next_id = 1;
  std::uint32_t revision = 1;
  std::string tooltip = "Velbora";
  std::string icon_name;
};

Tray* g_tray = nullptr;

// Hosts read a single underscore as the access-key mark and hide it; texts
// such as window titles keep theirs only when doubled.
std::string wire_label(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

GVariant* entry_properties(std::int32_t id, const Entry& e) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (e.kind == TrayItemKind::Separator) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    return g_variant_builder_end(&b);
  }
  if (!e.label.empty()) g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(wire_label(e.label).c_str()));
  g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
  g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  if (e.kind == TrayItemKind::Check) {
    g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(e.checked ? 1 : 0));
  }
  if (e.kind == TrayItemKind::Submenu || id == 0)
    g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&b);
}

GVariant* layout(std::int32_t id, int depth) {
  const Entry& e = g_tray->entries.at(id);
  GVariantBuilder kids;
  g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
  if (depth != 0)
    for (std::int32_t child : e.children) g_variant_builder_add(&kids, "v", layout(child, depth < 0 ? -1 : depth - 1));
  return g_variant_new("(i@a{sv}av)", id, entry_properties(id, e), &kids);
}

void emit(const char* path, const char* iface, const char* signal, GVariant* params) {
  if (!g_tray || !g_tray->bus) return;
  g_dbus_connection_emit_signal(g_tray->bus, nullptr, path, iface, signal, params, nullptr);
}

void properties_changed(std::int32_t id) {
  auto it = g_tray->entries.find(id);
  if (it == g_tray->entries.end()) return;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", id, entry_properties(id, it->second));
  emit(kMenuPath, kMenuIface, "ItemsPropertiesUpdated",
       g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr));
}

// A click on a menu entry runs after the host has its answer, so a handler
// that blocks or quits does not leave the host waiting.
void menu_event(std::int32_t id, const char* event) {
  if (std::string_view(event) != "clicked") return;
  auto it = g_tray->entries.find(id);
  if (it == g_tray->entries.end() || !it->second.enabled || it->second.name.empty()) return;
  App* app = g_tray->app;
  std::string name = it->second.name;
  platform::post_to_main([app, name] { handle_menu_event(*app, name); });
}

GVariant* pixmaps() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  const app_config::WindowIcon icon = app_config::default_window_icon();
  if (icon.width && icon.height && icon.rgba.size() >= std::size_t(icon.width) * icon.height * 4) {
    // The item protocol wants ARGB32 in network byte order.
    std::vector<unsigned char> argb(icon.rgba.size());
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    g_variant_builder_add(&b, "(ii@ay)", int(icon.width), int(icon.height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&b);
}

GVariant* item_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                   gpointer) {
  const std::string_view p(name);
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("main");
  if (p == "Title") return g_variant_new_string("Velbora");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string(g_tray->icon_name.c_str());
  if (p == "IconPixmap") return pixmaps();
  if (p == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", g_tray->icon_name.c_str(), pixmaps(), g_tray->tooltip.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
               GDBusMethodInvocation* call, gpointer) {
  const TrayIconEvent event = std::string_view(method) == "Activate" ? TrayIconEvent::LeftClick : TrayIconEvent::Other;
  g_dbus_method_invocation_return_value(call, nullptr);
  App* app = g_tray->app;
  platform::post_to_main([app, event] { on_tray_icon_event(*app, event); });
}

GVariant* menu_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                   gpointer) {
  const std::string_view p(name);
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* call, gpointer) {
  const std::string_view m(method);
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    g_variant_get_child(params, 0, "i", &parent);
    g_variant_get_child(params, 1, "i", &depth);
    if (!g_tray->entries.count(parent)) {
      g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu entry %d", parent);
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", g_tray->revision, layout(parent, depth)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get_child(params, 0, "ai", &ids);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id))
      if (auto it = g_tray->entries.find(id); it != g_tray->entries.end())
        g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(id, it->second));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &out));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    auto it = g_tray->entries.find(id);
    GVariant* value = nullptr;
    if (it != g_tray->entries.end()) {
      GVariantPtr props(g_variant_ref_sink(entry_properties(id, it->second)));
      value = g_variant_lookup_value(props.get(), name, nullptr);
    }
    if (!value) {
      g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* data = nullptr;
    guint32 ts = 0;
    g_variant_get(params, "(i&svu)", &id, &event, &data, &ts);
    const std::string ev(event);
    g_variant_unref(data);
    g_dbus_method_invocation_return_value(call, nullptr);
    menu_event(id, ev.c_str());
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::pair<std::int32_t, std::string>> todo;
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* data = nullptr;
    guint32 ts = 0;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
      if (g_tray->entries.count(id))
        todo.emplace_back(id, event);
      else
        g_variant_builder_add(&errors, "i", id);
      g_variant_unref(data);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &errors));
    for (auto& [i, e] : todo) menu_event(i, e.c_str());
  } else if (m == "AboutToShow") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                              g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
  }
}

void register_with_watcher() {
  g_dbus_connection_call(g_tray->bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_tray->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// The watcher learns about the item once both the item's name is ours and
// the watcher runs; a watcher that starts (or restarts) later learns again.
bool g_name_owned = false;
bool g_watcher_up = false;

void on_watcher(GDBusConnection*, const char*, const char*, gpointer) {
  g_watcher_up = true;
  if (g_name_owned) register_with_watcher();
}

void on_watcher_gone(GDBusConnection*, const char*, gpointer) { g_watcher_up = false; }

void on_name_owned(GDBusConnection*, const char*, gpointer) {
  g_name_owned = true;
  if (g_watcher_up) register_with_watcher();
}

Entry make_entry(std::string name, std::string label, TrayItemKind kind, bool enabled) {
  Entry e;
  e.name = std::move(name);
  e.label = std::move(label);
  e.kind = kind;
  e.enabled = enabled;
  return e;
}

std::int32_t add_entry(std::int32_t parent, Entry e) {
  const std::int32_t id = g_tray->next_id++;
  e.parent = parent;
  g_tray->entries[id] = std::move(e);
  g_tray->entries[parent].children.push_back(id);
  return id;
}

void remove_entry(std::int32_t id) {
  auto it = g_tray->entries.find(id);
  if (it == g_tray->entries.end()) return;
  for (std::int32_t child : std::vector<std::int32_t>(it->second.children)) remove_entry(child);
  g_tray->entries.erase(id);
}

bool initially_checked(App& app, std::string_view id) {
  if (id == "autostart") return app.state<platform::Autostart>().is_enabled();
  const Settings s = app.state<Shared>().settings.try_with([](Settings& v) { return v; }).value_or(Settings{});
  if (id == "shortcut") return s.quick_compose_shortcut;
  if (id == "expense_shortcut") return s.quick_expense_shortcut;
  return false;
}

}  // namespace

Status create_tray(App& app) {
  if (g_tray) return err("the tray exists already");
  auto tray = std::make_unique<Tray>();
  tray->app = &app;
  GError* e = nullptr;
  tray->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!tray->bus) {
    std::string text = e ? e->message : "no session bus";
    if (e) g_error_free(e);
    return err("the tray icon could not be created: " + text);
  }
  {
    const std::string exe = platform::executable_path();
    gchar* base = g_path_get_basename(exe.empty() ? "velbora" : exe.c_str());
    tray->icon_name = base;
    g_free(base);
  }
  tray->entries[0] = Entry{};
  g_tray = tray.release();

  TrayItems items;
  for (const TrayItemSpec& item : tray_menu_items()) {
    Entry entry = make_entry(std::string(item.id), std::string(item.label), item.kind, item.enabled);
    if (item.kind == TrayItemKind::Check) entry.checked = initially_checked(app, item.id);
    const std::int32_t id = add_entry(0, std::move(entry));
    if (item.id == "autostart") items.autostart = id;
    if (item.id == "shortcut") items.shortcut = id;
    if (item.id == "expense_shortcut") items.expense_shortcut = id;
    if (item.id == "install_update") items.install_update = id;
    if (item.id == "docs_sync") items.docs_sync = id;
  }

  GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  static const GDBusInterfaceVTable item_vtable = {item_call, item_get, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {menu_call, menu_get, nullptr, {}};
  g_tray->item_reg = g_dbus_connection_register_object(g_tray->bus, kItemPath, item_info->interfaces[0], &item_vtable,
                                                       nullptr, nullptr, nullptr);
  g_tray->menu_reg = g_dbus_connection_register_object(g_tray->bus, kMenuPath, menu_info->interfaces[0], &menu_vtable,
                                                       nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(item_info);
  g_dbus_node_info_unref(menu_info);
  if (!g_tray->item_reg || !g_tray->menu_reg) return err("the tray icon could not be published on the session bus");

  static int instance = 0;
  g_tray->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
  g_tray->owner = g_bus_own_name_on_connection(g_tray->bus, g_tray->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               on_name_owned, nullptr, nullptr, nullptr);
  g_tray->watcher_watch = g_bus_watch_name_on_connection(g_tray->bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                         on_watcher, on_watcher_gone, nullptr, nullptr);

  try {
    app.state<Shared>().tray.with([&](std::optional<TrayItems>& t) { t = items; });
  } catch (const PoisonedLock&) {
    return err("tray lock");
  }
  return {};
}

bool tray_exists() { return g_tray != nullptr; }

void on_tray_icon_event(App& app, TrayIconEvent event) {
  if (event == TrayIconEvent::LeftClick) toggle_main_window(app);
}

namespace {
std::optional<std::int32_t> tray_item(App& app, std::int32_t TrayItems::*field) {
  std::optional<std::int32_t> item;
  app.state<Shared>().tray.try_with([&](std::optional<TrayItems>& t) {
    if (t) item = (*t).*field;
  });
  return item;
}
}  // namespace

void set_tray_item_state(App& app, bool checked) {
  if (auto item = tray_item(app, &TrayItems::autostart)) tray_set_checked(*item, checked);
}

void set_docs_sync_label(App& app, const std::string& status) {
  if (auto item = tray_item(app, &TrayItems::docs_sync)) tray_set_label(*item, "Documents: " + status);
}

void set_update_item_text(App& app, const std::string& version) {
  if (auto item = tray_item(app, &TrayItems::install_update)) {
    tray_set_label(*item, "Restart to update (" + version + ")");
    tray_set_enabled(*item, true);
  }
}

void set_tray_tooltip(const std::string& text) {
  if (!g_tray || g_tray->tooltip == text) return;
  g_tray->tooltip = text;
  emit(kItemPath, kItemIface, "NewToolTip", nullptr);
}

std::optional<TrayMenuHandle> tray_entry(const std::string& id) {
  if (!g_tray) return std::nullopt;
  for (const auto& [handle, e] : g_tray->entries)
    if (handle != 0 && e.name == id) return handle;
  return std::nullopt;
}

void tray_set_label(TrayMenuHandle entry, const std::string& label) {
  if (!g_tray || !g_tray->entries.count(entry) || entry == 0) return;
  g_tray->entries[entry].label = label;
  properties_changed(entry);
}

void tray_set_enabled(TrayMenuHandle entry, bool enabled) {
  if (!g_tray || !g_tray->entries.count(entry) || entry == 0) return;
  g_tray->entries[entry].enabled = enabled;
  properties_changed(entry);
}

void tray_set_checked(TrayMenuHandle entry, bool checked) {
  if (!g_tray || !g_tray->entries.count(entry) || entry == 0) return;
  g_tray->entries[entry].checked = checked;
  properties_changed(entry);
}

void tray_set_children(TrayMenuHandle submenu, const std::vector<TrayMenuEntry>& children) {
  if (!g_tray) return;
  auto it = g_tray->entries.find(submenu);
  if (it == g_tray->entries.end() || it->second.kind != TrayItemKind::Submenu) return;
  for (std::int32_t child : std::vector<std::int32_t>(it->second.children)) remove_entry(child);
  g_tray->entries[submenu].children.clear();
  for (const auto& c : children) add_entry(submenu, make_entry(c.id, c.label, TrayItemKind::Item, c.enabled));
  ++g_tray->revision;
  emit(kMenuPath, kMenuIface, "LayoutUpdated", g_variant_new("(ui)", g_tray->revision, submenu));
}

std::optional<std::vector<std::string>> tray_children(TrayMenuHandle submenu) {
  if (!g_tray) return std::nullopt;
  auto it = g_tray->entries.find(submenu);
  if (it == g_tray->entries.end() || it->second.kind != TrayItemKind::Submenu) return std::nullopt;
  std::vector<std::string> out;
  for (std::int32_t child : it->second.children) out.push_back(g_tray->entries[child].name);
  return out;
}

}  // namespace vb
