/*
 * Turns a launch argument into a remembered link and an event, and registers the program with the
 * desktop as the handler of its schemes. `observe` filters the arguments by the configured
 * schemes, stores the link under the mutex and then calls the listeners; `deep_link_event_urls`
 * reads such a payload back into URLs. `register_scheme` writes the desktop entry built by
 * `entry_text`, then the association in mimeapps.list, and skips a write that would change
 * nothing.
 */
#include "main/deep_links.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/write_file_atomic.h"
#include "platform/autostart.h"
#include "platform/dirs.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/url.h"

namespace vb {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* k) const { if (k) g_key_file_unref(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

constexpr const char* kDefaults = "Default Applications";
constexpr const char* kAdded = "Added Associations";

std::vector<std::string> string_list(GKeyFile* file, const char* group, const std::string& key) {
  std::vector<std::string> out;
  // GLib returns null for a missing file group or key, which becomes an empty list, so a first
  // registration needs no special case.
  GStrv list(g_key_file_get_string_list(file, group, key.c_str(), nullptr, nullptr));
  if (list)
    for (gchar** s = list.get(); *s; ++s) out.emplace_back(*s);
  return out;
}

void set_string_list(GKeyFile* file, const char* group, const std::string& key,
                     const std::vector<std::string>& values) {
  std::vector<const gchar*> raw;
  // These pointers borrow from `values`, which must stay unchanged until GLib has built its own
  // joined string.
  for (const auto& v : values) raw.push_back(v.c_str());
  g_key_file_set_string_list(file, group, key.c_str(), raw.data(), raw.size());
}

// Our entry first, the user's other choices kept after it.
bool put_first(std::vector<std::string>& list, const std::string& entry) {
  // False tells `register_scheme` that nothing needs saving. With entry E, [a, E, b] becomes [E,
  // a, b] and gives true, while [E, a] stays as it is.
  if (!list.empty() && list.front() == entry) return false;
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
  list.insert(list.begin(), entry);
  return true;
}

Status ensure_parent(const std::string& path) {
  GStr dir(g_path_get_dirname(path.c_str()));
  // The mode applies only to directories created here; ones that already exist keep theirs and
  // count as success.
  if (g_mkdir_with_parents(dir.get(), 0700) != 0)
    return err(std::string(dir.get()) + ": " + std::strerror(errno));
  return {};
}

}  // namespace

DeepLinks::DeepLinks(std::vector<std::string> schemes, std::string exe)
    : schemes_(std::move(schemes)), exe_(std::move(exe)) {}

std::vector<std::string> DeepLinks::schemes_from_settings(const nlohmann::ordered_json& settings) {
  std::vector<std::string> schemes;
  // `operator[]` on a const JSON object requires the key to exist, so each level is checked with
  // `contains` first.
  if (!settings.is_object() || !settings.contains("deep-link")) return schemes;
  const auto& module = settings["deep-link"];
  if (!module.is_object() || !module.contains("desktop")) return schemes;
  const auto& desktop = module["desktop"];
  if (!desktop.is_object() || !desktop.contains("schemes") || !desktop["schemes"].is_array()) return schemes;
  for (const auto& s : desktop["schemes"])
    if (s.is_string()) schemes.push_back(s.get<std::string>());
  return schemes;
}

void DeepLinks::observe(const std::vector<std::string>& args) {
  // Two means the program name plus one argument, which is what the entry's `%u` produces for a
  // clicked link.
  if (args.size() != 2) return;
  auto parsed = url::parse(args[1]);
  if (!parsed) return;
  const std::string& scheme = parsed->scheme;
  if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end()) return;
  const std::string link = parsed->href();
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    current_ = {link};
    // Listeners are copied and called after the lock is released, so one that calls `current` or
    // `listen` does not deadlock on this non-recursive mutex.
    listeners = listeners_;
  }
  const std::string payload = nlohmann::json::array({link}).dump();
  for (const auto& l : listeners) l(std::string(kDeepLinkEvent), payload);
}

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinks::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

std::string DeepLinks::entry_path(const std::string& data_dir) {
  return data_dir + "/applications/" + std::string(kLinkHandlerEntry);
}

std::string DeepLinks::mimeapps_path(const std::string& config_dir) { return config_dir + "/mimeapps.list"; }

std::string DeepLinks::entry_text() const {
  std::string mime;
  // Schemes a and b give "x-scheme-handler/a;x-scheme-handler/b;", each item closed by a
  // semicolon.
  for (const auto& s : schemes_) mime += "x-scheme-handler/" + s + ";";
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Velbora\nExec=" + platform::quote_exec_arg(exe_) +
         " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + "\n";
}

Status DeepLinks::register_scheme(const std::string& scheme) const {
  if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end())
    return err("unknown scheme " + scheme);
  auto data = dirs::user_data();
  auto config = dirs::user_config();
  if (!data || !config) return err("no data or configuration directory");

  // The entry: rewritten only when it says something else (another
  // executable after an update), so a start normally writes nothing.
  const std::string entry = entry_path(*data);
  const std::string text = entry_text();
  gchar* old = nullptr;
  gsize old_len = 0;
  // `old` stays null when the read fails; `same` is then false and `g_free` accepts null.
  const bool same = g_file_get_contents(entry.c_str(), &old, &old_len, nullptr) && std::string(old, old_len) == text;
  g_free(old);
  if (!same) {
    // The entry is written before the association, so a failure here never leaves mimeapps.list
    // pointing at an entry that was not written.
    if (auto st = ensure_parent(entry); !st) return st;
    if (auto st = write_file_atomic(entry, text); !st) return st;
  }

  // The association, in the list every desktop reads. A list that cannot be
  // read as a key file is the user's to mend: it is left as it is.
  const std::string list_path = mimeapps_path(*config);
  KeyFile file(g_key_file_new());
  GErr error;
  const int flags = G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS;
  if (!g_key_file_load_from_file(file.get(), list_path.c_str(), GKeyFileFlags(flags), out(error))) {
    // A missing list is normal and continues with the empty key file; other load errors stop
    // before anything is overwritten.
    if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
      return err(list_path + ": " + (error ? error->message : "unreadable"));
  }
  const std::string mime = "x-scheme-handler/" + scheme;
  const std::string id(kLinkHandlerEntry);
  auto defaults = string_list(file.get(), kDefaults, mime);
  auto added = string_list(file.get(), kAdded, mime);
  // Both calls run before the test below, because short-circuiting would leave the second list
  // without the entry.
  const bool changed_defaults = put_first(defaults, id);
  const bool changed_added = put_first(added, id);
  if (!changed_defaults && !changed_added) return {};
  set_string_list(file.get(), kDefaults, mime, defaults);
  set_string_list(file.get(), kAdded, mime, added);
  gsize length = 0;
  GStr bytes(g_key_file_to_data(file.get(), &length, nullptr));
  if (auto st = ensure_parent(list_path); !st) return st;
  return write_file_atomic(list_path, std::string(bytes.get(), length));
}

std::optional<std::vector<std::string>> deep_link_event_urls(std::string_view payload) {
  auto parsed = parse_json_strict(payload);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& u : *parsed) {
    // One bad element rejects the whole payload, while an empty array yields an empty list rather
    // than nothing.
    if (!u.is_string()) return std::nullopt;
    auto url = url::parse(u.get<std::string>());
    if (!url) return std::nullopt;
    urls.push_back(url->href());
  }
  return urls;
}

}  // namespace vb
