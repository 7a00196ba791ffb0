#pragma once
// Session-bus calls for tests that keep the main context running while the
// answer is awaited: the object called may live in this very process (a
// tray item, a notification client) and answers only from its main loop.

#include <gio/gio.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/gobj.h"
#include "platform/result.h"

namespace vb::test {

// Calls `method` and returns its reply tuple. `params` is a floating or
// owned tuple (consumed), or null.
vb::Result<vb::GVariantPtr> dbus_call(const std::string& bus_name, const std::string& path,
                                      const std::string& iface, const std::string& method, GVariant* params,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A property through org.freedesktop.DBus.Properties.Get, unwrapped.
vb::Result<vb::GVariantPtr> dbus_property(const std::string& bus_name, const std::string& path,
                                          const std::string& iface, const std::string& name);

// Plain JSON of a D-Bus value: tuples and arrays as arrays, a{s*} as
// objects, byte arrays as base64 text, variants unwrapped.
nlohmann::json variant_to_json(GVariant* value);

}  // namespace vb::test
