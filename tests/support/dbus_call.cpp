/*
 * Sends a method call on the session bus and iterates the main context until the reply callback
 * has run, so an object served by the same thread can answer. The property reader goes through the
 * same call and takes the value out of its variant. The converter is independent of both: it walks
 * any GVariant recursively and builds JSON from it.
 */
#include "support/dbus_call.h"

#include "support/main_loop_wait.h"

namespace vb::test {

namespace {

// Shared by the waiting function and the reply callback, and freed by exactly one of them: the
// callback if `abandoned` is set when it runs, otherwise the waiter once `done` is true.
struct Pending {
  bool done = false;
  bool abandoned = false;
  GVariant* reply = nullptr;
  GError* error = nullptr;
};

}  // namespace

vb::Result<vb::GVariantPtr> dbus_call(const std::string& bus_name, const std::string& path,
                                      const std::string& iface, const std::string& method,
                                      GVariant* params, std::chrono::milliseconds timeout) {
  vb::GErr error;
  vb::GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, vb::out(error)));
  if (!bus) {
    // No call will consume a floating tuple on this path, so it is sunk into a full reference and
    // dropped.
    if (params) g_variant_unref(g_variant_ref_sink(params));
    return vb::err("session bus: " + std::string(error ? error->message : "unavailable"));
  }
  // The reply may still arrive after an abandoned wait; the callback then
  // frees the record.
  auto* pending = new Pending;
  // The callback is dispatched in the thread-default context, the one wait_until iterates. With
  // NO_AUTO_START, a name nobody owns yields an error instead of launching a service.
  g_dbus_connection_call(
      bus.get(), bus_name.c_str(), path.c_str(), iface.c_str(), method.c_str(), params, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &p->error);
        p->done = true;
        if (p->abandoned) {
          if (p->reply) g_variant_unref(p->reply);
          if (p->error) g_error_free(p->error);
          delete p;
        }
      },
      pending);
  // The call's own timeout ends the wait; the margin covers a slow dispatch.
  wait_until([&] { return pending->done; }, timeout + std::chrono::seconds(1));
  // A timed-out call normally arrives through the callback as an error. With 30 s the wait lasts
  // up to 31 s, so this branch means the callback has not run at all.
  if (!pending->done) {
    pending->abandoned = true;
    return vb::err(method + ": no answer");
  }
  // The record has no destructor, so reply and error get owners before it is deleted.
  vb::GVariantPtr reply(pending->reply);
  vb::GErr call_error(pending->error);
  delete pending;
  if (!reply) {
    return vb::err(method + ": " + std::string(call_error ? call_error->message : "failed"));
  }
  return reply;
}

vb::Result<vb::GVariantPtr> dbus_property(const std::string& bus_name, const std::string& path,
                                          const std::string& iface, const std::string& name) {
  auto reply = dbus_call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", iface.c_str(), name.c_str()));
  if (!reply) return reply;
  GVariant* boxed = nullptr;
  // "v" hands back a new reference, so the value outlives the reply tuple.
  g_variant_get(reply->get(), "(v)", &boxed);
  return vb::GVariantPtr(boxed);
}

nlohmann::json variant_to_json(GVariant* v) {
  const GVariantType* t = g_variant_get_type(v);
  if (g_variant_type_is_variant(t)) {
    vb::GVariantPtr inner(g_variant_get_variant(v));
    return variant_to_json(inner.get());
  }
  // Must precede the general container branch, which would turn bytes into a list of numbers.
  // Bytes 1, 2, 3 become "AQID".
  if (g_variant_type_equal(t, G_VARIANT_TYPE_BYTESTRING)) {
    gsize n = 0;
    const void* data = g_variant_get_fixed_array(v, &n, 1);
    vb::GStr text(g_base64_encode(static_cast<const guchar*>(data), n));
    return std::string(text.get());
  }
  // Decided by type, not content, so an empty dictionary still gives {} rather than [].
  if (g_variant_type_is_array(t) && g_variant_type_is_dict_entry(g_variant_type_element(t))) {
    nlohmann::json out = nlohmann::json::object();
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
      vb::GVariantPtr entry(g_variant_get_child_value(v, i));
      vb::GVariantPtr key(g_variant_get_child_value(entry.get(), 0));
      vb::GVariantPtr value(g_variant_get_child_value(entry.get(), 1));
      nlohmann::json k = variant_to_json(key.get());
      // JSON keys must be strings: the integer key 7 becomes "7". A repeated key keeps its last
      // value.
      out[k.is_string() ? k.get<std::string>() : k.dump()] = variant_to_json(value.get());
    }
    return out;
  }
  // Tuples lose their type distinction here: ("a", 5) becomes ["a", 5].
  if (g_variant_is_container(v)) {
    nlohmann::json out = nlohmann::json::array();
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
      vb::GVariantPtr child(g_variant_get_child_value(v, i));
      out.push_back(variant_to_json(child.get()));
    }
    return out;
  }
  switch (g_variant_classify(v)) {
    // gboolean is an int, so without the cast JSON would hold 0 or 1.
    case G_VARIANT_CLASS_BOOLEAN: return static_cast<bool>(g_variant_get_boolean(v));
    case G_VARIANT_CLASS_BYTE: return g_variant_get_byte(v);
    case G_VARIANT_CLASS_INT16: return g_variant_get_int16(v);
    case G_VARIANT_CLASS_UINT16: return g_variant_get_uint16(v);
    case G_VARIANT_CLASS_INT32: return g_variant_get_int32(v);
    case G_VARIANT_CLASS_UINT32: return g_variant_get_uint32(v);
    case G_VARIANT_CLASS_INT64: return g_variant_get_int64(v);
    case G_VARIANT_CLASS_UINT64: return g_variant_get_uint64(v);
    case G_VARIANT_CLASS_HANDLE: return g_variant_get_handle(v);
    case G_VARIANT_CLASS_DOUBLE: return g_variant_get_double(v);
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE: return std::string(g_variant_get_string(v, nullptr));
    default: return nullptr;
  }
}

}  // namespace vb::test
