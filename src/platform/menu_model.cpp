/*
 * Builds menu item values, turns accelerator texts into modifier bits plus a key name, and gathers
 * the bindings of a whole menu tree. bound_accelerators starts an empty list and collect_bound
 * fills it recursively, sending each text through parse_menu_accelerator, which in turn asks
 * accel_key_name for the toolkit's spelling. Nothing is remembered between calls except a constant
 * table of key names. The resulting bindings point at items inside the caller's menu, so they are
 * valid only while that menu stays alive and unchanged.
 */
#include "platform/menu_model.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace vb::platform {
namespace {

std::string accel_lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which bytes above 127 can be
  // when char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Punctuation and named keys, by the lower-case text an accelerator uses.
const std::map<std::string, std::string>& menu_key_names() {
  // Built once on first use. "+" itself is missing because it separates the parts; the parser
  // passes "plus" for it.
  static const std::map<std::string, std::string> names = {
      {"=", "equal"},         {"-", "minus"},          {".", "period"},      {",", "comma"},
      {"[", "bracketleft"},   {"]", "bracketright"},   {"/", "slash"},       {";", "semicolon"},
      {"'", "apostrophe"},    {"`", "grave"},          {"\\", "backslash"},  {"plus", "plus"},
      {"tab", "Tab"},         {"space", "space"},      {"enter", "Return"},  {"return", "Return"},
      {"esc", "Escape"},      {"escape", "Escape"},    {"backspace", "BackSpace"},
      {"delete", "Delete"},   {"insert", "Insert"},    {"home", "Home"},     {"end", "End"},
      {"pageup", "Page_Up"},  {"pagedown", "Page_Down"}, {"up", "Up"},       {"down", "Down"},
      {"left", "Left"},       {"right", "Right"},
  };
  return names;
}

// Expects a lower-case token. A single letter or digit is its own key name, so "f" is the letter
// while "f11" becomes "F11".
std::optional<std::string> accel_key_name(const std::string& token) {
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) return token;
  if (auto it = menu_key_names().find(token); it != menu_key_names().end()) return it->second;
  // At most two digits get through, so std::stoi can neither throw nor overflow. "f0" and "f25"
  // fail the range test and count as unknown keys.
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f' &&
      std::all_of(token.begin() + 1, token.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    const int n = std::stoi(token.substr(1));
    if (n >= 1 && n <= 24) return "F" + token.substr(1);
  }
  return std::nullopt;
}

// Recursion shares `out` and `error`, so the check for duplicates spans all menus, and an error
// found in a submenu stops the outer loops at their next item.
void collect_bound(const std::vector<MenuItem>& items, std::vector<BoundAccel>& out, std::string& error) {
  for (const MenuItem& item : items) {
    if (!error.empty()) return;
    if (item.kind == MenuItemKind::Submenu) {
      collect_bound(item.children, out, error);
      continue;
    }
    // A predefined item uses its built-in text and its own accelerator field is ignored. Maximize
    // has an empty text and is skipped below.
    const std::string text =
        item.kind == MenuItemKind::Predefined ? predefined_accelerator(item.predefined) : item.accelerator;
    if (text.empty()) continue;
    auto accel = parse_menu_accelerator(text);
    if (!accel) {
      error = accel.error();
      return;
    }
    // Compares parsed values, not spelling: "Ctrl+S" and "CmdOrCtrl+s" both become modifier 2 with
    // key "s", so the later one is dropped.
    const bool taken = std::any_of(out.begin(), out.end(), [&](const BoundAccel& b) { return b.accel == *accel; });
    if (!taken) out.push_back({item.kind == MenuItemKind::Predefined ? std::string() : item.id, &item, *accel});
  }
}

}  // namespace

MenuItem MenuItem::item(std::string id, std::string label, std::string accelerator, bool enabled) {
  MenuItem m;
  m.id = std::move(id);
  m.label = std::move(label);
  m.accelerator = std::move(accelerator);
  m.enabled = enabled;
  return m;
}

// Starts from item(), so a check item is enabled unless the caller changes it afterwards.
MenuItem MenuItem::check(std::string id, std::string label, bool checked, std::string accelerator) {
  MenuItem m = item(std::move(id), std::move(label), std::move(accelerator));
  m.kind = MenuItemKind::Check;
  m.checked = checked;
  return m;
}

MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = MenuItemKind::Separator;
  return m;
}

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> children, std::string id) {
  MenuItem m;
  m.kind = MenuItemKind::Submenu;
  m.id = std::move(id);
  m.label = std::move(label);
  m.children = std::move(children);
  return m;
}

MenuItem MenuItem::standard(PredefinedItem which) {
  MenuItem m;
  m.kind = MenuItemKind::Predefined;
  m.predefined = which;
  m.label = predefined_label(which);
  return m;
}

// Takes one part per turn: "CmdOrCtrl+Shift+S" sets 2, then 1, giving mods 3, and ends with key
// "s".
Result<MenuAccel> parse_menu_accelerator(std::string_view text) {
  MenuAccel accel;
  bool have_key = false;
  std::size_t start = 0;
  // The comparison includes the end of the text so that a trailing separator is noticed: "Ctrl+"
  // leaves an empty last part and is refused, as is an empty text.
  while (start <= text.size()) {
    // In "CmdOrCtrl++" the second part starts at 10, where the next "+" also stands as the last of
    // 11 characters; the part is then widened to "+" itself.
    std::size_t end = text.find('+', start);
    // "CmdOrCtrl++" names the plus key.
    if (end == start && end + 1 == text.size()) end = text.size();
    if (end == std::string_view::npos) end = text.size();
    const std::string token = accel_lower(text.substr(start, end - start));
    if (token.empty()) return err("empty part in accelerator \"" + std::string(text) + "\"");
    // Reached when another part follows the key, so both "S+Ctrl" and "A+B" are refused.
    if (have_key) return err("the key must come last in \"" + std::string(text) + "\"");
    if (token == "cmdorctrl" || token == "commandorcontrol" || token == "ctrl" || token == "control") {
      accel.mods |= kAccelControl;
    } else if (token == "alt" || token == "option") {
      accel.mods |= kAccelAlt;
    } else if (token == "shift") {
      accel.mods |= kAccelShift;
    } else if (token == "super" || token == "meta") {
      accel.mods |= kAccelSuper;
    } else if (auto key = accel_key_name(token == "+" ? "plus" : token)) {
      accel.key = *key;
      have_key = true;
    } else {
      return err("unknown key \"" + token + "\" in accelerator");
    }
    start = end + 1;
  }
  // Modifiers alone, such as "Ctrl+Shift", are not an accelerator.
  if (!have_key) return err("no key in accelerator \"" + std::string(text) + "\"");
  return accel;
}

std::string predefined_label(PredefinedItem which) {
  switch (which) {
    case PredefinedItem::Undo: return "Undo";
    case PredefinedItem::Redo: return "Redo";
    case PredefinedItem::Cut: return "Cut";
    case PredefinedItem::Copy: return "Copy";
    case PredefinedItem::Paste: return "Paste";
    case PredefinedItem::SelectAll: return "Select All";
    case PredefinedItem::Minimize: return "Minimize";
    case PredefinedItem::Maximize: return "Maximize";
  }
  return {};
}

// These texts go through the same parser as the application's own, so they must follow its syntax.
// An empty text means no shortcut.
std::string predefined_accelerator(PredefinedItem which) {
  switch (which) {
    case PredefinedItem::Undo: return "CmdOrCtrl+Z";
    case PredefinedItem::Redo: return "CmdOrCtrl+Shift+Z";
    case PredefinedItem::Cut: return "CmdOrCtrl+X";
    case PredefinedItem::Copy: return "CmdOrCtrl+C";
    case PredefinedItem::Paste: return "CmdOrCtrl+V";
    case PredefinedItem::SelectAll: return "CmdOrCtrl+A";
    case PredefinedItem::Minimize: return "CmdOrCtrl+M";
    case PredefinedItem::Maximize: return {};
  }
  return {};
}

// All or nothing: one text that fails to parse returns its error and no partial list.
Result<std::vector<BoundAccel>> bound_accelerators(const MenuBar& bar) {
  std::vector<BoundAccel> out;
  std::string error;
  collect_bound(bar, out, error);
  if (!error.empty()) return err(error);
  return out;
}

}  // namespace vb::platform
