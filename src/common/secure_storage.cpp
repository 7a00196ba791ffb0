/*
 * Stores, finds and removes secrets through libsecret, checking the key, and for storing also the
 * value, before any D-Bus traffic. Reading and deleting share find_entries, which returns the
 * unlocked items or an error. Storing goes straight to libsecret's password call with the same
 * schema and attributes, so that later searches find the entry. Library errors pass through
 * store_error to become result texts.
 */
#include "common/secure_storage.h"

#include <libsecret/secret.h>

#include <vector>

#include "platform/gobj.h"

namespace vb {
namespace {

// Entries are found by the service name and the key alone, whatever schema
// name an older writer used.
const SecretSchema* entry_schema() {
  static const SecretSchema schema = {
      "com.velbora.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Plain ASCII ranges, independent of the locale; bytes from 128 up fail each test whether char is
// signed or not.
bool is_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

// Only borrows the GError, and uses the fallback when there is no error object or its message is
// missing or empty.
Error store_error(GError* e, const char* fallback) {
  return err(e && e->message && *e->message ? std::string(e->message) : std::string(fallback));
}

struct Entries {
  std::vector<GPtr<SecretItem>> items;
};

// The unlocked items of an entry. A locked collection must not read as "no
// entry": callers would then make a new secret and overwrite the real one
// once the collection is unlocked again. libsecret's password helpers answer
// exactly that (nothing, no error) when unlocking is refused, so the search
// asks for locked items too and reports them as an error.
Result<Entries> find_entries(std::string_view key, SecretSearchFlags extra, const char* locked_text) {
  GErr e;
  GPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, out(e)));
  if (!service) return store_error(e.get(), "secret store unavailable");
  const std::string name(key), svc(kSecretService);
  GHashTablePtr attrs(
      secret_attributes_build(entry_schema(), "service", svc.c_str(), "username", name.c_str(), nullptr));
  GList* list = secret_service_search_sync(
      service.get(), entry_schema(), attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra), nullptr, out(e));
  // The error decides, not the list: a null GList is simply an empty one, meaning no match.
  if (e) return store_error(e.get(), "secret store error");
  Entries found;
  bool locked = false;
  // Each item arrives with a reference of its own: an unlocked one hands it to Entries, a locked
  // one drops it here. The g_list_free below then releases only the list's nodes.
  for (GList* l = list; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      g_object_unref(item);
    } else {
      found.items.emplace_back(item);
    }
  }
  g_list_free(list);
  // A locked item is an error only when no unlocked one matched; with one of each, the unlocked
  // item is returned.
  if (locked && found.items.empty()) return err(locked_text);
  return found;
}

}  // namespace

Status check_secret_key(std::string_view key) {
  if (key.empty() || key.size() > 128) return err("invalid key");
  for (char c : key)
    if (!is_key_byte(c)) return err("invalid key");
  return {};
}

Status check_secret_value(std::string_view value) {
  if (value.empty() || value.size() > 2048) return err("invalid value");
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    // The range leaves out the space, control characters and DEL. With no zero byte allowed,
    // c_str() later passes the whole value on.
    if (b < 33 || b > 126) return err("invalid value");
  }
  return {};
}

Result<std::optional<std::string>> keyring_get(std::string_view key) {
  if (Status k = check_secret_key(key); !k) return err(k.error());
  auto found = find_entries(key, SECRET_SEARCH_LOAD_SECRETS, "Cannot get secret of a locked object");
  if (!found) return err(found.error());
  for (auto& item : found->items) {
    SecretValue* v = secret_item_get_secret(item.get());
    // An item whose secret was not loaded, or is not text, is passed over in favour of the next
    // match.
    if (!v) continue;
    const gchar* text = secret_value_get_text(v);
    // The text belongs to v, so it is copied before the unref.
    std::optional<std::string> out = text ? std::optional<std::string>(text) : std::nullopt;
    secret_value_unref(v);
    if (out) return out;
  }
  return std::optional<std::string>();
}

Status keyring_set(std::string_view key, std::string_view value) {
  if (Status v = check_secret_value(value); !v) return v;
  if (Status k = check_secret_key(key); !k) return k;
  // The C call needs zero-terminated strings, which a string_view does not promise.
  const std::string name(key), secret(value);
  const std::string label = name + "@" + std::string(kSecretService);
  GErr e;
  gboolean ok = secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                           nullptr, out(e), "service", std::string(kSecretService).c_str(),
                                           "username", name.c_str(), nullptr);
  if (e) return store_error(e.get(), "secret store error");
  if (!ok) return err("secret store refused the entry");
  return {};
}

Status keyring_delete(std::string_view key) {
  if (Status k = check_secret_key(key); !k) return k;
  auto found = find_entries(key, SECRET_SEARCH_NONE, "Cannot delete a locked object");
  if (!found) return err(found.error());
  // No match means no rounds and success. With several matches the first failure ends the loop,
  // and those already deleted stay deleted.
  for (auto& item : found->items) {
    GErr e;
    if (!secret_item_delete_sync(item.get(), nullptr, out(e))) return store_error(e.get(), "secret store error");
  }
  return {};
}

Result<std::optional<std::string>> secure_get(std::string_view key) { return keyring_get(key); }
Status secure_set(std::string_view key, std::string_view value) { return keyring_set(key, value); }
Status secure_delete(std::string_view key) { return keyring_delete(key); }

}  // namespace vb
