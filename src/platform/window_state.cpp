/*
 * Keeps window geometry in a map by label, filled once from the JSON file at construction and
 * changed afterwards only in memory by remember(). Nothing reaches the disk until save() writes
 * out the whole map. Loading, remembering and restoring share one label check, so an entry refused
 * at load is also gone from the file after the next successful save.
 */
#include "platform/window_state.h"

#include <glib.h>

#include <algorithm>

#include "platform/gobj.h"
#include "platform/json_strict.h"

namespace vb::platform {
namespace {

std::optional<WindowState> state_from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  WindowState s;
  // The range is tested on the wide value before the cast: 3000000000 is refused, not narrowed
  // into some other int.
  auto int_field = [&](const char* key, int& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return false;
    auto n = it->get<long long>();
    if (n < -1000000 || n > 1000000) return false;
    out = static_cast<int>(n);
    return true;
  };
  auto bool_field = [&](const char* key, bool& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  // One missing or mistyped field rejects the whole entry; the struct's defaults never fill a gap.
  // Positions may be negative, sizes may not.
  if (!int_field("width", s.width) || !int_field("height", s.height) || !int_field("x", s.x) ||
      !int_field("y", s.y) || !bool_field("maximized", s.maximized) ||
      !bool_field("decorated", s.decorated))
    return std::nullopt;
  if (s.width <= 0 || s.height <= 0) return std::nullopt;
  return s;
}

}  // namespace

WindowStateStore::WindowStateStore(std::string path, Filter keep, std::vector<std::string> deny)
    : path_(std::move(path)), keep_(std::move(keep)), deny_(std::move(deny)) {
  gchar* text = nullptr;
  gsize length = 0;
  if (path_.empty() || !g_file_get_contents(path_.c_str(), &text, &length, nullptr)) return;
  GStr owner(text);
  auto doc = parse_json_strict(std::string_view(text, length));
  if (!doc || !doc->is_object()) return;
  for (auto& [label, value] : doc->items()) {
    if (!allowed(label)) continue;
    // A bad entry is skipped alone; the other labels still load.
    if (auto s = state_from_json(value)) states_[label] = *s;
  }
}

bool WindowStateStore::allowed(std::string_view label) const {
  if (std::find(deny_.begin(), deny_.end(), label) != deny_.end()) return false;
  // The deny list wins over the filter, and an empty filter keeps every label not denied.
  return !keep_ || keep_(label);
}

std::optional<WindowState> WindowStateStore::restore(std::string_view label) const {
  if (!allowed(label)) return std::nullopt;
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::remember(const std::string& label, const WindowState& state) {
  // An empty size leaves the earlier state in place; written out, it would be rejected at the next
  // load.
  if (!allowed(label) || state.width <= 0 || state.height <= 0) return;
  states_[label] = state;
}

Status WindowStateStore::save() const {
  if (path_.empty()) return err("no configuration directory");
  json doc = json::object();
  for (const auto& [label, s] : states_) {
    doc[label] = {{"width", s.width}, {"height", s.height}, {"x", s.x}, {"y", s.y},
                  {"maximized", s.maximized}, {"decorated", s.decorated}};
  }
  GStr dir(g_path_get_dirname(path_.c_str()));
  // The result is not checked here, because a directory that is still missing makes the write
  // below fail with its own message.
  g_mkdir_with_parents(dir.get(), 0700);
  const std::string text = dump_json(doc);
  GErr error;
  // g_file_set_contents writes a temporary file and renames it over the old one.
  if (!g_file_set_contents(path_.c_str(), text.data(), static_cast<gssize>(text.size()), out(error)))
    return err(error ? error->message : "write failed");
  return {};
}

}  // namespace vb::platform
