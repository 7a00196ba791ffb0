#include "main/desktop_settings.h"

#include <glib.h>

#include <array>

#include "common/write_file_atomic.h"
#include "main/shared.h"
#include "platform/dirs.h"
#include "platform/json_strict.h"

namespace vb {
namespace {

constexpr std::array<std::string_view, 3> kKeys = {"quick_compose_shortcut", "quick_expense_shortcut",
                                                   "doc_tabs"};

bool* field(Settings& s, size_t i) {
  switch (i) {
    case 0: return &s.quick_compose_shortcut;
    case 1: return &s.quick_expense_shortcut;
    default: return &s.doc_tabs;
  }
}

// Only space, tab, line feed and carriage return may surround the value. The
// JSON reader quietly skips a leading UTF-8 byte-order mark, which would let a
// file the format does not allow through.
bool starts_with_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

std::optional<Settings> read(std::string_view text) {
  if (starts_with_byte_order_mark(text)) return std::nullopt;
  auto parsed = parse_json_strict(text);  // trailing text and duplicates refused
  if (!parsed) return std::nullopt;
  Settings s;
  const json& v = *parsed;
  if (v.is_object()) {
    for (size_t i = 0; i < kKeys.size(); ++i) {
      auto it = v.find(std::string(kKeys[i]));
      if (it == v.end()) continue;
      if (!it->is_boolean()) return std::nullopt;
      *field(s, i) = it->get<bool>();
    }
    return s;
  }
  if (v.is_array()) {
    if (v.size() > kKeys.size()) return std::nullopt;
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_boolean()) return std::nullopt;
      *field(s, i) = v[i].get<bool>();
    }
    return s;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> desktop_settings_path() {
  auto dir = dirs::app_config();
  if (!dir) return std::nullopt;
  return *dir + "/settings.json";
}

Settings parse_desktop_settings(std::string_view text) { return read(text).value_or(Settings{}); }

std::string serialize_desktop_settings(const Settings& s) {
  std::string out = "{\n";
  Settings copy = s;
  for (size_t i = 0; i < kKeys.size(); ++i) {
    out += "  \"";
    out += kKeys[i];
    out += "\": ";
    out += *field(copy, i) ? "true" : "false";
    out += i + 1 < kKeys.size() ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

Settings load_desktop_settings() {
  auto path = desktop_settings_path();
  if (!path) return Settings{};
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path->c_str(), &contents, &length, nullptr)) return Settings{};
  std::string text(contents, length);
  g_free(contents);
  return parse_desktop_settings(text);
}

void save_desktop_settings(const Settings& s) {
  auto path = desktop_settings_path();
  if (!path) return;
  auto dir = path->substr(0, path->rfind('/'));
  g_mkdir_with_parents(dir.c_str(), 0777);
  // Through a temporary file: a crash mid-write must not leave a truncated
  // file, which would silently reset every switch at the next start.
  (void)write_file_atomic(*path, serialize_desktop_settings(s));
}

void set_doc_tabs(Shared& shared, bool on) {
  shared.settings.try_with([&](Settings& s) {
    s.doc_tabs = on;
    save_desktop_settings(s);
  });
}

}  // namespace vb
