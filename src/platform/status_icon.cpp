/*
 * Publishes a tray icon as two D-Bus objects on one session-bus connection, the item and its menu,
 * and answers the host's property reads and method calls from a single Impl that both
 * registrations point at. create() fills the Impl, registers both objects, then asks for a bus
 * name and watches for the watcher; the item is announced once both have shown up. Setters store
 * the new value first and signal afterwards, so a host that reads back sees the new state. Clicks
 * travel the other way: the D-Bus call is answered, then a copy of the handler is queued with
 * post_to_main.
 */
#include "platform/status_icon.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string_view>

#include "platform/gobj.h"
#include "platform/threads.h"

namespace vb::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// The item's Menu property hands this path to the host, so the registration, the property and the
// menu signals must all use the same one.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GLib checks property reads and calls against this description before the callbacks run, and the
// values item_get returns must have the types declared here.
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

// menu_call unpacks arguments with fixed format strings, such as "(i&svu)" for Event, so a
// signature changed here must be changed there too.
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

// One node of the menu tree. Nodes refer to each other by number, not by pointer; the numbers are
// keys into Impl::entries.
struct Entry {
  std::string name;  // the id given to the click handler
  std::string label;
  MenuEntryKind kind = MenuEntryKind::Item;
  bool enabled = true;
  bool checked = false;
  std::int32_t parent = 0;
  // In display order. Each number must be a key of Impl::entries, because layout() and children()
  // look it up with at(), which throws on a missing one.
  std::vector<std::int32_t> children;
};

}  // namespace

// The state behind the D-Bus callbacks. GLib holds a raw pointer to it for both registrations, the
// owned name and the watch, so it must stay at one address until the destructor has undone all
// four.
struct StatusIcon::Impl {
  StatusIconOptions options;
  GPtr<GDBusConnection> bus;
  std::string bus_name;
  // GLib's ids for undoing each step. Zero means the step failed or was not reached, and the
  // destructor then skips it.
  guint owner = 0, item_reg = 0, menu_reg = 0, watcher_watch = 0;
  // Iterates in number order, which find() relies on when two entries share an id.
  std::map<std::int32_t, Entry> entries;  // 0 is the root
  // Only goes up, so a late click on a removed entry finds nothing instead of hitting a newer
  // entry that took over its number.
  std::int32_t next_id = 1;
  // Goes up with each set_children and is sent with both GetLayout and LayoutUpdated. Label and
  // state changes leave it alone, since the shape of the tree stays the same.
  std::uint32_t revision = 1;
  std::string tooltip;
  GVariantPtr pixmaps;  // a(iiay), built once
  // The watcher learns about the item once both the item's name is ours and
  // the watcher runs; a watcher that starts (or restarts) later learns again.
  bool name_owned = false;
  bool watcher_up = false;
};

namespace {

using Impl = StatusIcon::Impl;

// Hosts read a single underscore as the access-key mark and hide it; texts
// such as window titles keep theirs only when doubled.
std::string wire_label(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    // "my_file" goes out as "my__file" and is shown as "my_file". Going byte by byte is fine for
    // UTF-8, where no multi-byte character contains the underscore's byte.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Returns a floating dictionary that the enclosing variant takes over when it is packed with '@'.
// A caller that wants to keep it has to sink it first, as GetProperty does.
GVariant* entry_properties(std::int32_t id, const Entry& e) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // Leaving here keeps labels and toggle states off separators.
  if (e.kind == MenuEntryKind::Separator) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    return g_variant_builder_end(&b);
  }
  // The key is left out for an entry without a label, such as the root. The temporary string may
  // go at the end of the statement because GVariant copies the text.
  if (!e.label.empty()) g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(wire_label(e.label).c_str()));
  g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
  g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  if (e.kind == MenuEntryKind::Check) {
    g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    // Sent as 0 as well as 1, so unticking reaches the host as a new value and not as a missing
    // key.
    g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(e.checked ? 1 : 0));
  }
  // The root has the default kind Item, so only the test on its number marks it as having
  // children.
  if (e.kind == MenuEntryKind::Submenu || id == 0)
    g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&b);
}

// Builds an entry with its children by recursion. depth counts the levels still to send: 0 sends
// the entry with an empty child list, and a negative depth is passed on as -1 and sends everything
// below. Depth 1 on the root sends the top level, with each submenu arriving without its children.
GVariant* layout(const Impl& t, std::int32_t id, int depth) {
  // Throws for an unknown number, so callers check the number first; GetLayout does so before it
  // calls.
  const Entry& e = t.entries.at(id);
  GVariantBuilder kids;
  g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
  if (depth != 0)
    for (std::int32_t child : e.children)
      g_variant_builder_add(&kids, "v", layout(t, child, depth < 0 ? -1 : depth - 1));
  // '@a{sv}' consumes the floating dictionary and 'av' ends the builder, so nothing is left to
  // free here.
  return g_variant_new("(i@a{sv}av)", id, entry_properties(id, e), &kids);
}

// The null destination makes the signal a broadcast. params may be null for a signal without
// arguments, such as NewToolTip; a floating params is consumed by the emission. A failure to send
// is not reported to the caller.
void emit(const Impl& t, const char* path, const char* iface, const char* signal, GVariant* params) {
  if (!t.bus) return;
  g_dbus_connection_emit_signal(t.bus.get(), nullptr, path, iface, signal, params, nullptr);
}

// Sends the entry's whole property set instead of just the key that changed, so one function
// serves the label, enabled and checked setters.
void properties_changed(const Impl& t, std::int32_t id) {
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", id, entry_properties(id, it->second));
  // The null stands for an empty list of removed properties, which GVariant accepts because a(ias)
  // is a definite type.
  emit(t, kMenuPath, kMenuIface, "ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr));
}

// A click on a menu entry runs after the host has its answer.
void menu_event(const Impl& t, std::int32_t id, const char* event) {
  // Hosts also report events such as hovering through the same call; they end here.
  if (std::string_view(event) != "clicked") return;
  auto it = t.entries.find(id);
  // enabled is tested again on this side because the host may have sent the click before it learnt
  // of the change. The root drops out by its empty name, as does a separator without an id.
  if (it == t.entries.end() || !it->second.enabled || it->second.name.empty()) return;
  if (!t.options.on_menu_click) return;
  // The closure owns copies of the handler and the name, so it can still run when the entry or the
  // whole icon is gone by then.
  post_to_main([handler = t.options.on_menu_click, name = it->second.name] { handler(name); });
}

// The item protocol wants ARGB32 in network byte order.
GVariant* build_pixmaps(const StatusIconOptions& o) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  // A zero side or too few bytes leaves the array empty instead of sending a picture that is cut
  // short. A 22 by 22 icon needs 22 * 22 * 4 = 1936 bytes. The cast comes first so that the
  // product is computed in size_t.
  if (o.icon_width && o.icon_height && o.icon_rgba.size() >= std::size_t(o.icon_width) * o.icon_height * 4) {
    std::vector<unsigned char> argb(o.icon_rgba.size());
    for (std::size_t i = 0; i + 3 < o.icon_rgba.size(); i += 4) {
      // The RGBA bytes 10 20 30 FF become FF 10 20 30. Moving single bytes gives network order
      // whatever the byte order of the machine.
      argb[i] = o.icon_rgba[i + 3];
      argb[i + 1] = o.icon_rgba[i];
      argb[i + 2] = o.icon_rgba[i + 1];
      argb[i + 3] = o.icon_rgba[i + 2];
    }
    // The new variant copies the bytes, so argb may go out of scope afterwards.
    g_variant_builder_add(&b, "(ii@ay)", int(o.icon_width), int(o.icon_height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  // Sinking turns the floating result into a reference of the caller's own, which create() stores
  // for the icon's lifetime.
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

// Reads the Impl afresh on each request, so a new tooltip needs no extra bookkeeping. GLib
// consumes a floating result and drops one reference of any other.
GVariant* item_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                   gpointer data) {
  const Impl& t = *static_cast<const Impl*>(data);
  const std::string_view p(name);
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(t.options.id.c_str());
  if (p == "Title") return g_variant_new_string(t.options.title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string(t.options.icon_name.c_str());
  // The extra reference is the one GLib drops after the reply; without it, a read would use up the
  // reference the Impl holds.
  if (p == "IconPixmap") return g_variant_ref(t.pixmaps.get());
  // '@' takes a reference of its own on the pixmaps, which are no longer floating, so no
  // g_variant_ref is needed here. The tooltip text goes into the title field and the description
  // stays empty.
  if (p == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", t.options.icon_name.c_str(), t.pixmaps.get(), t.tooltip.c_str(), "");
  // False tells the host that the icon does more than open its menu, so a left click can arrive as
  // Activate.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  // A null result has to come with the error set, since GLib turns that error into the reply.
  // menu_get follows the same rule.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Activate is passed on as primary = true and the other methods as false; their arguments are not
// read.
void item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
               GDBusMethodInvocation* call, gpointer data) {
  const Impl& t = *static_cast<const Impl*>(data);
  const bool primary = std::string_view(method) == "Activate";
  // The reply uses up the invocation, so call must not be touched after this.
  g_dbus_method_invocation_return_value(call, nullptr);
  if (t.options.on_activate) post_to_main([handler = t.options.on_activate, primary] { handler(primary); });
}

// The answers are the same for any icon, which is why the user data is left unnamed.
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

// Each branch has to answer the invocation exactly once: the reply uses it up, and without one the
// host waits for its timeout. Strings fetched with '&' point into params and live no longer than
// it does.
void menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* call, gpointer data) {
  const Impl& t = *static_cast<const Impl*>(data);
  const std::string_view m(method);
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    g_variant_get_child(params, 0, "i", &parent);
    g_variant_get_child(params, 1, "i", &depth);
    // Checked before layout() runs, because an exception from its at() would have to pass through
    // GLib's C code.
    if (!t.entries.count(parent)) {
      g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu entry %d", parent);
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", t.revision, layout(t, parent, depth)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get_child(params, 0, "ai", &ids);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    // Unknown numbers are skipped and do not fail the call: asked for 1 and 99 when only 1 exists,
    // the reply holds one record.
    while (g_variant_iter_next(ids, "i", &id))
      if (auto it = t.entries.find(id); it != t.entries.end())
        g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(id, it->second));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &out));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    auto it = t.entries.find(id);
    GVariant* value = nullptr;
    if (it != t.entries.end()) {
      // Sunk and held here because the lookup only reads the dictionary and does not consume it.
      GVariantPtr props(g_variant_ref_sink(entry_properties(id, it->second)));
      // The null type accepts a value of any type. The result is a new reference that outlives
      // props and is released after the reply.
      value = g_variant_lookup_value(props.get(), name, nullptr);
    }
    // Null for an unknown entry and also for a property this entry does not carry, such as
    // toggle-state on a plain item.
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
    // Copied because event points into params, which belongs to the invocation and may go away
    // with the reply.
    const std::string ev(event);
    // Fetching the 'v' hands out a reference even though the value is not used, so it has to be
    // dropped.
    g_variant_unref(data);
    g_dbus_method_invocation_return_value(call, nullptr);
    menu_event(t, id, ev.c_str());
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
    // Unlike g_variant_iter_loop, this call does not release the values of the previous round,
    // hence the unref at the end of each turn.
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
      if (t.entries.count(id))
        todo.emplace_back(id, event);
      else
        g_variant_builder_add(&errors, "i", id);
      g_variant_unref(data);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &errors));
    for (auto& [i, e] : todo) menu_event(t, i, e.c_str());
  } else if (m == "AboutToShow") {
    // Changes are announced by LayoutUpdated as soon as they happen, so nothing is left to refresh
    // when a menu is about to open.
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                              g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    // GLib already turns away methods that kMenuXml does not declare; this answers for one
    // declared there without a branch here.
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
  }
}

// Needs the bus name to be ours, since the watcher uses it to reach the item. Nobody waits for the
// answer, so a refused registration goes unnoticed here; -1 is GLib's default timeout.
void register_with_watcher(const Impl& t) {
  g_dbus_connection_call(t.bus.get(), kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", t.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// Also called for a watcher that was running before the watch began. Whichever of this and
// on_name_owned comes second does the registration.
void on_watcher(GDBusConnection*, const char*, const char*, gpointer data) {
  auto& t = *static_cast<Impl*>(data);
  t.watcher_up = true;
  if (t.name_owned) register_with_watcher(t);
}

// name_owned stays as it is, so when the watcher comes back on_watcher registers the item again at
// once.
void on_watcher_gone(GDBusConnection*, const char*, gpointer data) { static_cast<Impl*>(data)->watcher_up = false; }

void on_name_owned(GDBusConnection*, const char*, gpointer data) {
  auto& t = *static_cast<Impl*>(data);
  t.name_owned = true;
  if (t.watcher_up) register_with_watcher(t);
}

// Leaves parent and children at their defaults: add_entry sets the links, and a submenu stays
// empty until set_children fills it.
Entry make_entry(const MenuEntry& m) {
  Entry e;
  e.name = m.id;
  e.label = m.label;
  e.kind = m.kind;
  e.enabled = m.enabled;
  e.checked = m.checked;
  return e;
}

// The parent must already be in the map, because operator[] would otherwise create a blank entry
// for it. The order of calls becomes the display order.
std::int32_t add_entry(Impl& t, std::int32_t parent, Entry e) {
  const std::int32_t id = t.next_id++;
  e.parent = parent;
  t.entries[id] = std::move(e);
  t.entries[parent].children.push_back(id);
  return id;
}

// Erases an entry and all its descendants, but leaves its number in the parent's child list; the
// caller has to clear that.
void remove_entry(Impl& t, std::int32_t id) {
  auto it = t.entries.find(id);
  if (it == t.entries.end()) return;
  // Runs over a copy, so the loop holds no reference into the map while the recursion erases from
  // it.
  for (std::int32_t child : std::vector<std::int32_t>(it->second.children)) remove_entry(t, child);
  t.entries.erase(id);
}

// Entries whose state may change: not the root, and only those that exist.
Entry* changeable(Impl& t, MenuHandle entry) {
  if (entry == 0) return nullptr;
  auto it = t.entries.find(entry);
  return it == t.entries.end() ? nullptr : &it->second;
}

}  // namespace

// The order matters: the Impl is complete before the objects are registered, and the objects are
// registered before the name is requested, so a host that follows the name finds both of them
// answering.
Result<std::unique_ptr<StatusIcon>> StatusIcon::create(StatusIconOptions options) {
  auto t = std::make_unique<Impl>();
  GErr e;
  // Blocks until the connection is there. GLib shares one session connection per process, so the
  // icon only drops its reference and does not close it.
  t->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out(e)));
  if (!t->bus) return err("the tray icon could not be created: " + std::string(e ? e->message : "no session bus"));
  // The tooltip gets a copy of its own because set_tooltip changes it later. This and the pixmaps
  // must be taken before options is moved away.
  t->tooltip = options.tooltip;
  t->pixmaps.reset(build_pixmaps(options));
  t->options = std::move(options);
  // The root has to exist before add_entry can link the top level to it.
  t->entries[0] = Entry{};
  // Three entries here get the numbers 1, 2 and 3.
  for (const MenuEntry& m : t->options.menu) add_entry(*t, 0, make_entry(m));

  // The registrations point at the Impl, which the icon owns from here on;
  // its destructor takes them back off the bus.
  std::unique_ptr<StatusIcon> icon(new StatusIcon(std::move(t)));
  Impl& impl = *icon->impl_;
  // The deleter frees the parsed descriptions on each way out of the function; a registration
  // keeps its own reference to the interface it needs.
  auto free_info = [](GDBusNodeInfo* i) { if (i) g_dbus_node_info_unref(i); };
  std::unique_ptr<GDBusNodeInfo, decltype(free_info)> item_info(g_dbus_node_info_new_for_xml(kItemXml, nullptr), free_info);
  std::unique_ptr<GDBusNodeInfo, decltype(free_info)> menu_info(g_dbus_node_info_new_for_xml(kMenuXml, nullptr), free_info);
  // The null slot is the property setter, which is not needed because the XML declares read-only
  // properties.
  static const GDBusInterfaceVTable item_vtable = {item_call, item_get, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {menu_call, menu_get, nullptr, {}};
  impl.item_reg = g_dbus_connection_register_object(impl.bus.get(), kItemPath, item_info->interfaces[0], &item_vtable,
                                                    &impl, nullptr, nullptr);
  impl.menu_reg = g_dbus_connection_register_object(impl.bus.get(), kMenuPath, menu_info->interfaces[0], &menu_vtable,
                                                    &impl, nullptr, nullptr);
  // A failed registration gives 0. Returning destroys icon, and its destructor takes back
  // whichever of the two succeeded.
  if (!impl.item_reg || !impl.menu_reg) return err("the tray icon could not be published on the session bus");

  static std::atomic<int> instance{0};
  // The counter keeps several icons of one process apart: the second icon of process 4711 ends in
  // "-4711-2".
  impl.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
  // The callbacks of this call and the next arrive through the main loop, not from inside the
  // calls, so the item is not announced before the loop runs.
  impl.owner = g_bus_own_name_on_connection(impl.bus.get(), impl.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                            on_name_owned, nullptr, &impl, nullptr);
  impl.watcher_watch = g_bus_watch_name_on_connection(impl.bus.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      on_watcher, on_watcher_gone, &impl, nullptr);
  return icon;
}

StatusIcon::StatusIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Runs while impl_ is still alive. The watch and the name go first, so neither can trigger another
// registration with the watcher, and then the objects; after that GLib has no registration left
// that points at the Impl.
StatusIcon::~StatusIcon() {
  Impl& t = *impl_;
  if (t.watcher_watch) g_bus_unwatch_name(t.watcher_watch);
  if (t.owner) g_bus_unown_name(t.owner);
  if (t.item_reg) g_dbus_connection_unregister_object(t.bus.get(), t.item_reg);
  if (t.menu_reg) g_dbus_connection_unregister_object(t.bus.get(), t.menu_reg);
}

// A linear walk in number order, so among duplicate ids the entry added first wins. The root is
// left out so that an empty id does not match it.
std::optional<MenuHandle> StatusIcon::find(const std::string& id) const {
  for (const auto& [handle, e] : impl_->entries)
    if (handle != 0 && e.name == id) return handle;
  return std::nullopt;
}

// Unlike set_tooltip, the entry setters signal even when the value is the same as before.
void StatusIcon::set_label(MenuHandle entry, const std::string& label) {
  if (Entry* e = changeable(*impl_, entry)) {
    e->label = label;
    properties_changed(*impl_, entry);
  }
}

// Also decides whether clicks count, because menu_event reads this flag.
void StatusIcon::set_enabled(MenuHandle entry, bool enabled) {
  if (Entry* e = changeable(*impl_, entry)) {
    e->enabled = enabled;
    properties_changed(*impl_, entry);
  }
}

// A click on a check entry does not flip the flag by itself; the owner calls this to show the new
// state.
void StatusIcon::set_checked(MenuHandle entry, bool checked) {
  if (Entry* e = changeable(*impl_, entry)) {
    e->checked = checked;
    properties_changed(*impl_, entry);
  }
}

// Old children go with everything below them. The new ones get fresh numbers even when their ids
// are the same, so handles kept from before match nothing and have to be looked up again with
// find().
void StatusIcon::set_children(MenuHandle submenu, const std::vector<MenuEntry>& children) {
  Impl& t = *impl_;
  auto it = t.entries.find(submenu);
  // The root is of kind Item and is refused here as well, so the top level stays as create() made
  // it.
  if (it == t.entries.end() || it->second.kind != MenuEntryKind::Submenu) return;
  for (std::int32_t child : std::vector<std::int32_t>(it->second.children)) remove_entry(t, child);
  // remove_entry leaves this list alone, and a stale number in it would make the next layout()
  // throw.
  t.entries[submenu].children.clear();
  for (const auto& c : children) add_entry(t, submenu, make_entry(c));
  ++t.revision;
  // Naming the submenu as parent lets the host reload only that part. The first change sends
  // revision 2, the same number GetLayout then returns.
  emit(t, kMenuPath, kMenuIface, "LayoutUpdated", g_variant_new("(ui)", t.revision, submenu));
}

// An empty vector means a submenu without children, in contrast to nullopt. Children without an id
// appear as empty strings.
std::optional<std::vector<std::string>> StatusIcon::children(MenuHandle submenu) const {
  const Impl& t = *impl_;
  auto it = t.entries.find(submenu);
  if (it == t.entries.end() || it->second.kind != MenuEntryKind::Submenu) return std::nullopt;
  std::vector<std::string> out;
  for (std::int32_t child : it->second.children) out.push_back(t.entries.at(child).name);
  return out;
}

// Unchanged text causes no bus traffic. The signal carries no value: the host reads the ToolTip
// property again, so the text must be stored before it is sent.
void StatusIcon::set_tooltip(const std::string& text) {
  if (impl_->tooltip == text) return;
  impl_->tooltip = text;
  emit(*impl_, kItemPath, kItemIface, "NewToolTip", nullptr);
}

}  // namespace vb::platform
