/*
 * Turns login start on and off by writing or deleting one desktop entry, whose path comes from the
 * app id. enable writes what entry_text builds, with each command part passed through
 * quote_exec_arg; disable removes the file, and is_enabled reads it back from disk. No state is
 * cached, so changes made by other programs are seen on the next call.
 */
#include "platform/autostart.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "platform/dirs.h"
#include "platform/gobj.h"

namespace vb::platform {

// Arguments made only of plain ASCII characters pass unchanged; an empty one becomes a pair of
// quotes so that it is not lost. Two passes do the rest: a b$ becomes "a b\$" and then "a b\\$",
// and a single backslash ends up as four.
std::string quote_exec_arg(const std::string& arg) {
  bool plain = !arg.empty();
  for (char c : arg) {
    if (!(g_ascii_isalnum(c) || std::strchr("-_./=:,+@", c))) plain = false;
  }
  if (plain) return arg;
  // Desktop-entry quoting: double quotes, with ", `, $ and \ escaped; the
  // key's own string escaping then doubles every backslash.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

Autostart::Autostart(std::string app_id, std::string name, std::string exe,
                     std::vector<std::string> args)
    : app_id_(std::move(app_id)), name_(std::move(name)), exe_(std::move(exe)), args_(std::move(args)) {}

std::string Autostart::entry_path() const {
  auto config = dirs::user_config();
  if (!config) return {};
  return *config + "/autostart/" + app_id_ + ".desktop";
}

std::string Autostart::entry_text() const {
  std::string exec = quote_exec_arg(exe_);
  for (const auto& a : args_) exec += " " + quote_exec_arg(a);
  std::string name;
  // A line break in the name would end the Name line and let the rest be read as another key.
  for (char c : name_) name += (c == '\n' || c == '\r') ? ' ' : c;
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Status Autostart::enable() const {
  const std::string path = entry_path();
  if (path.empty()) return err("no configuration directory");
  GStr dir(g_path_get_dirname(path.c_str()));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) return err(std::string("autostart: ") + std::strerror(errno));
  const std::string text = entry_text();
  GErr error;
  // The whole file is replaced, so enabling again also drops a Hidden key set by the session
  // settings.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), out(error)))
    return err(error ? error->message : "autostart: write failed");
  return {};
}

Status Autostart::disable() const {
  const std::string path = entry_path();
  if (path.empty()) return err("no configuration directory");
  if (g_unlink(path.c_str()) != 0 && errno != ENOENT)
    return err(std::string("autostart: ") + std::strerror(errno));
  return {};
}

bool Autostart::is_enabled() const {
  const std::string path = entry_path();
  if (path.empty()) return false;
  GKeyFile* kf = g_key_file_new();
  bool enabled = false;
  if (g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // An entry the user switched off in the session settings stays on disk.
    const bool hidden = g_key_file_get_boolean(kf, "Desktop Entry", "Hidden", nullptr);
    GErr error;
    const bool on = g_key_file_get_boolean(kf, "Desktop Entry", "X-GNOME-Autostart-enabled", out(error));
    // A missing enabled key sets error and counts as on; only a readable false turns the entry
    // off.
    enabled = !hidden && (error || on);
  }
  g_key_file_free(kf);
  return enabled;
}

}  // namespace vb::platform
