// The session services of the test desktop: the Secret Service, the
// recording notification server and the tray host.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <algorithm>

#include "platform/gobj.h"
#include "support/dbus_call.h"
#include "support/main_loop_wait.h"
#include "support/notifications.h"
#include "support/tray.h"

namespace {

using namespace std::chrono_literals;

// Value-initialising the struct zero-fills its attribute array, and libsecret reads attributes up
// to the first null name. With only slot 0 set, the schema therefore has one attribute, "key", and
// needs no explicit terminator.
SecretSchema make_schema() {
  SecretSchema s{};
  s.name = "org.velbora.Test";
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}
const SecretSchema kSchema = make_schema();

TEST(SecretService, SecretRoundTripsThroughTheUnlockedKeyring) {
  vb::GErr error;
  // The attribute pairs are variadic, so the closing nullptr is what ends the list. The secret
  // ends in the two UTF-8 bytes of an accented letter, so the lookup below also proves that
  // non-ASCII text comes back byte for byte.
  ASSERT_TRUE(secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "test entry", "s3cret\xC3\xA9",
                                         nullptr, vb::out(error), "key", "one", nullptr))
      << (error ? error->message : "");
  vb::GStr read(secret_password_lookup_sync(&kSchema, nullptr, vb::out(error), "key", "one", nullptr));
  ASSERT_TRUE(read) << (error ? error->message : "not found");
  EXPECT_STREQ(read.get(), "s3cret\xC3\xA9");
  // Clearing returns true only when an entry was removed, so this also confirms that the attribute
  // matched something.
  EXPECT_TRUE(secret_password_clear_sync(&kSchema, nullptr, vb::out(error), "key", "one", nullptr));
  // A lookup that finds nothing returns null, which is how the removal is confirmed.
  vb::GStr gone(secret_password_lookup_sync(&kSchema, nullptr, vb::out(error), "key", "one", nullptr));
  EXPECT_FALSE(gone);
}

// What the D-Bus signal handler has heard, in arrival order. Each pair starts with the
// notification id, followed by the action key in one list and the close reason in the other.
struct Signals {
  std::vector<std::pair<guint32, std::string>> invoked;
  std::vector<std::pair<guint32, guint32>> closed;
};

TEST(Notifications, NotifyIsRecordedAndAClickComesBackAsActionInvoked) {
  vb::GErr error;
  vb::GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, vb::out(error)));
  ASSERT_TRUE(bus) << error->message;
  Signals seen;
  // Subscribing before Notify is sent means no signal about the new notification can be missed.
  // The null member matches every signal of the interface, so the handler sorts them by name. It
  // writes to `seen` on this stack frame and runs only when the main context is iterated, so the
  // lists need no lock.
  guint sub = g_dbus_connection_signal_subscribe(
      bus.get(), "org.freedesktop.Notifications", "org.freedesktop.Notifications", nullptr,
      "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* params,
         gpointer data) {
        auto* s = static_cast<Signals*>(data);
        if (g_str_equal(name, "ActionInvoked")) {
          const char* key = nullptr;
          guint32 id = 0;
          // The "&s" format borrows the string from `params` instead of copying it. The pointer is
          // good only while the handler runs, and emplace_back makes the std::string that is kept.
          g_variant_get(params, "(u&s)", &id, &key);
          s->invoked.emplace_back(id, key);
        } else if (g_str_equal(name, "NotificationClosed")) {
          guint32 id = 0, reason = 0;
          g_variant_get(params, "(uu)", &id, &reason);
          s->closed.emplace_back(id, reason);
        }
      },
      &seen, nullptr);

  auto caps = vb::test::dbus_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "GetCapabilities", nullptr);
  ASSERT_TRUE(caps.ok()) << caps.error();
  // The reply is a tuple holding one string array, hence the doubled brackets: the outer list is
  // the tuple.
  EXPECT_EQ(vb::test::variant_to_json(caps->get()), nlohmann::json::parse(R"([["actions","body"]])"));

  // Actions alternate key and label, so this is two actions, "default" and "later". The null end
  // is required by the "^as" format used below.
  const char* actions[] = {"default", "Open", "later", "Remind me later", nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  // The 0 asks for a new notification instead of replacing one, and -1 leaves the expiry to the
  // server. g_variant_new consumes the hints builder, so it is not cleared afterwards.
  auto reply = vb::test::dbus_call(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss^asa{sv}i)", "Velbora", 0u, "velbora", "New mail", "From Ana", actions, &hints, -1));
  ASSERT_TRUE(reply.ok()) << reply.error();
  guint32 id = 0;
  g_variant_get(reply->get(), "(u)", &id);

  auto shown = vb::test::wait_for_notification([](const nlohmann::json& n) { return n["summary"] == "New mail"; });
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ((*shown)["id"], id);
  EXPECT_EQ((*shown)["app_name"], "Velbora");
  EXPECT_EQ((*shown)["body"], "From Ana");
  EXPECT_EQ((*shown)["actions"], nlohmann::json::parse(R"(["default","Open","later","Remind me later"])"));
  EXPECT_EQ((*shown)["hints"]["urgency"], 1);
  EXPECT_EQ((*shown)["expire_timeout"], -1);

  // A click on an unknown action must fail without side effects; the count of exactly one
  // invocation below would expose a stray signal.
  EXPECT_FALSE(vb::test::click_notification(id, "no-such-action").ok());
  ASSERT_TRUE(vb::test::click_notification(id, "later").ok());
  // Messages from one sender arrive in order, so once the close is in, an ActionInvoked sent
  // before it has been recorded too. That is why only the close is waited for.
  ASSERT_TRUE(vb::test::wait_until([&] { return !seen.closed.empty(); }, 30s));
  ASSERT_EQ(seen.invoked.size(), 1u);
  EXPECT_EQ(seen.invoked[0], std::make_pair(id, std::string("later")));
  // Reason 2 is the notification standard's code for a dismissal by the user, as opposed to expiry
  // (1) or a close by the application (3).
  EXPECT_EQ(seen.closed[0], std::make_pair(id, 2u));
  // Once closed it can no longer be clicked.
  EXPECT_FALSE(vb::test::click_notification(id, "later").ok());

  ASSERT_TRUE(vb::test::set_notification_capabilities({"body"}).ok());
  caps = vb::test::dbus_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "GetCapabilities", nullptr);
  ASSERT_TRUE(caps.ok());
  EXPECT_EQ(vb::test::variant_to_json(caps->get()), nlohmann::json::parse(R"([["body"]])"));
  // The capability list belongs to the server and would outlast this test, so the pair found at
  // the start is put back.
  ASSERT_TRUE(vb::test::set_notification_capabilities({"actions", "body"}).ok());
  g_dbus_connection_signal_unsubscribe(bus.get(), sub);
}

TEST(Tray, HostSeesAnIndicatorAndClicksItsMenu) {
  gtk_init(nullptr, nullptr);
  AppIndicator* indicator =
      app_indicator_new("velbora-tray-test", "mail-unread", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, "Velbora");
  GtkWidget* menu = gtk_menu_new();
  // The underscore marks the mnemonic. It stays in the label the host reads from the menu, while
  // the click further down names the entry without it.
  GtkWidget* open = gtk_menu_item_new_with_mnemonic("Open _Browser");
  bool clicked = false;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
  // handler gets the address of the local `clicked` as its data.
  g_signal_connect(open, "activate", G_CALLBACK(+[](GtkMenuItem*, bool* c) { *c = true; }), &clicked);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Quit Velbora"));
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // An indicator starts out passive; making it active, after the menu is attached, is what
  // presents it to the host.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  auto item = vb::test::wait_for_tray_item();
  ASSERT_TRUE(item.has_value());
  auto props = vb::test::tray_properties(*item);
  ASSERT_TRUE(props.ok()) << props.error();
  EXPECT_EQ((*props)["Id"], "velbora-tray-test");
  EXPECT_EQ((*props)["Title"], "Velbora");
  EXPECT_EQ((*props)["IconName"], "mail-unread");
  EXPECT_EQ((*props)["Status"], "Active");

  auto layout = vb::test::tray_menu(*item);
  ASSERT_TRUE(layout.ok()) << layout.error();
  // The size is asserted, not just expected, because the next lines index both children.
  ASSERT_EQ((*layout)["children"].size(), 2u) << layout->dump();
  EXPECT_EQ((*layout)["children"][0]["properties"]["label"], "Open _Browser");
  EXPECT_EQ((*layout)["children"][1]["properties"]["label"], "Quit Velbora");

  ASSERT_TRUE(vb::test::tray_click(*item, "Open Browser").ok());
  // The menu's activate handler runs from the GTK main loop, so the flag is waited for instead of
  // being read straight after the click.
  EXPECT_TRUE(vb::test::wait_until([&] { return clicked; }, 30s));
  EXPECT_FALSE(vb::test::tray_click(*item, "No such entry").ok());

  // Changes reach the host as properties.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ATTENTION);
  // The new status travels over the bus, so the properties are read afresh on each try. A failed
  // read counts as "not yet".
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        auto now = vb::test::tray_properties(*item);
        return now.ok() && (*now)["Status"] == "NeedsAttention";
      },
      30s));
  g_object_unref(indicator);
}

// A bare item registered by bus name, as other tray libraries do: the host
// lists it, a left click reaches its Activate, and releasing the name
// removes it.
constexpr const char* kItemXml = R"xml(<node><interface name="org.kde.StatusNotifierItem">
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
</interface></node>)xml";

// Passed as user data when the object is registered; the method handler counts into it.
struct BareItem {
  int activations = 0;
};

TEST(Tray, BareItemIsListedActivatedAndForgotten) {
  vb::GErr error;
  vb::GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, vb::out(error)));
  ASSERT_TRUE(bus);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  // The slots are method call, property read and property write; the last is null because the XML
  // declares read-only properties. The method handler need not look at the method name, since
  // Activate is the only one declared.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
         GDBusMethodInvocation* call, gpointer data) {
        static_cast<BareItem*>(data)->activations++;
        g_dbus_method_invocation_return_value(call, nullptr);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
         gpointer) -> GVariant* {
        if (g_str_equal(name, "Title")) return g_variant_new_string("Bare");
        if (g_str_equal(name, "Status")) return g_variant_new_string("Active");
        // Title and Status are answered above, so what remains is ToolTip. The null stands for an
        // empty icon array, which puts the title at index 2 and the text at index 3, where the
        // checks below look.
        return g_variant_new("(sa(iiay)ss)", "", nullptr, "Velbora", "2 unread");
      },
      nullptr,
      {}};
  BareItem state;
  // The object is exported before the name is requested, so whoever sees the name can already call
  // the object. A return of 0 means failure.
  guint object = g_dbus_connection_register_object(bus.get(), "/StatusNotifierItem", info->interfaces[0],
                                                   &vtable, &state, nullptr, vb::out(error));
  ASSERT_NE(object, 0u) << error->message;
  // The process id keeps the name distinct from those of other processes on the same bus.
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  guint owner = g_bus_own_name_on_connection(bus.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr);
  // Owning a name is asynchronous. Registering with the watcher before the bus confirms an owner
  // would announce a name nobody holds yet.
  ASSERT_TRUE(vb::test::wait_until([&] {
    auto has = vb::test::dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", g_variant_new("(s)", name.c_str()));
    return has.ok() && vb::test::variant_to_json(has->get())[0] == true;
  }));
  ASSERT_TRUE(vb::test::dbus_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                                  g_variant_new("(s)", name.c_str()))
                  .ok());
  // The host identifies an item by bus name followed directly by object path, for example
  // org.kde.StatusNotifierItem-4242-1/StatusNotifierItem for process 4242.
  const std::string item = name + "/StatusNotifierItem";
  auto items = vb::test::tray_items();
  ASSERT_TRUE(items.ok());
  EXPECT_NE(std::find(items->begin(), items->end(), item), items->end());

  auto props = vb::test::tray_properties(item);
  ASSERT_TRUE(props.ok()) << props.error();
  EXPECT_EQ((*props)["Title"], "Bare");
  EXPECT_EQ((*props)["ToolTip"][2], "Velbora");
  EXPECT_EQ((*props)["ToolTip"][3], "2 unread");
  ASSERT_TRUE(vb::test::tray_activate(item).ok());
  // There is no wait here: the check relies on the call having reached the handler by the time
  // tray_activate returns.
  EXPECT_EQ(state.activations, 1);

  // Only the name is released; the object stays exported until the end. The item must therefore
  // vanish because its name lost its owner.
  g_bus_unown_name(owner);
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        auto now = vb::test::tray_items();
        return now.ok() && std::find(now->begin(), now->end(), item) == now->end();
      },
      30s));
  // The registration holds a pointer to `state`, so it is removed before that local goes out of
  // scope.
  g_dbus_connection_unregister_object(bus.get(), object);
  g_dbus_node_info_unref(info);
}

}  // namespace
