/*
 * Reads the application's windows into sorted entries and publishes them to the tray submenu and
 * the main page when they differ from the last published list. The poller thread only sleeps and
 * posts; the reading, comparing and publishing run in the task it posts to the main thread. The
 * command bodies go to the main thread in the same way before they touch a window. The last
 * signature, the submenu and the private-window check are kept once per process.
 */
#include "winlist/open_windows.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "shell/dispatcher_bodies.h"
#include "common/fatal_stop.h"
#include "shell/menu_owners.h"
#include "platform/guarded.h"
#include "platform/threads.h"

namespace vb::winlist {
namespace {

using platform::App;

constexpr auto kPollInterval = std::chrono::milliseconds(1200);
constexpr auto kListWait = std::chrono::seconds(5);

Guarded<std::string>& last_signature() {
  static Guarded<std::string> sig;
  return sig;
}

struct SubmenuCell {
  std::mutex mutex;
  std::optional<WindowsSubmenu> submenu;
};
SubmenuCell& submenu_cell() {
  static SubmenuCell cell;
  return cell;
}

// Hands out a copy, so the submenu's callbacks run after the mutex is released; one that called
// set_windows_submenu under the lock would deadlock.
std::optional<WindowsSubmenu> current_submenu() {
  auto& cell = submenu_cell();
  std::lock_guard lock(cell.mutex);
  return cell.submenu;
}

PrivateWindowCheck& private_check() {
  static PrivateWindowCheck check;
  return check;
}

// The iconified flag belongs to the GdkWindow, which a widget has only once it is realized; before
// that the window counts as not minimized.
bool is_minimized(App& app, const std::string& label) {
  GtkWindow* window = app.gtk_window(label);
  if (!window) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::string raw_title(App& app, const std::string& label) {
  GtkWindow* window = app.gtk_window(label);
  const char* title = window ? gtk_window_get_title(window) : nullptr;
  return title ? title : "";
}

std::optional<WindowKind> kind_of(App& app, const std::string& label) {
  return window_kind(label, [&](std::string_view) {
    auto& check = private_check();
    return check ? check(app, label) : false;
  });
}

// The "win:" prefix is what handle_window_menu_id strips again: label doc-3 travels as win:doc-3.
// An unset callback is skipped.
void publish_to_submenu(const std::vector<WindowEntry>& entries) {
  auto submenu = current_submenu();
  if (!submenu) return;
  std::vector<WindowsSubmenu::Item> items;
  items.reserve(entries.size());
  for (const auto& e : entries) items.push_back({"win:" + e.label, menu_item_text(e)});
  if (submenu->set_items) submenu->set_items(items);
  if (submenu->set_text) submenu->set_text(submenu_text(entries.size()));
  if (submenu->set_enabled) submenu->set_enabled(!entries.empty());
}

}  // namespace

void set_private_window_check(PrivateWindowCheck check) { private_check() = std::move(check); }

bool set_windows_submenu(WindowsSubmenu submenu) {
  auto& cell = submenu_cell();
  std::lock_guard lock(cell.mutex);
  if (cell.submenu) return false;
  cell.submenu = std::move(submenu);
  return true;
}

std::optional<WindowEntry> window_entry(App& app, const std::string& label) {
  auto kind = kind_of(app, label);
  if (!kind) return std::nullopt;
  const bool minimized = is_minimized(app, label);
  // A minimized window is listed even if it is reported as not visible. A failed visibility query
  // counts as hidden.
  if (!app.is_visible(label).value_or(false) && !minimized) return std::nullopt;
  WindowEntry entry;
  entry.label = label;
  entry.kind = *kind;
  entry.sort_number = sort_number(label);
  entry.title = list_title(*kind, raw_title(app, label));
  entry.minimized = minimized;
  entry.focused = app.is_focused(label).value_or(false);
  return entry;
}

std::vector<WindowEntry> collect_windows(App& app) {
  std::vector<WindowEntry> entries;
  for (const auto& label : app.window_labels())
    if (auto e = window_entry(app, label)) entries.push_back(std::move(*e));
  sort_entries(entries);
  return entries;
}

void refresh_window_list(App& app, bool force) {
  auto entries = collect_windows(app);
  std::string sig = window_list_signature(entries);
  bool changed = false;
  try {
    changed = last_signature().with([&](std::string& last) {
      if (!force && last == sig) return false;
      // The signature is stored before publishing and whether or not a main window exists, so an
      // unchanged list goes out again only when force is set. The string is moved from here and
      // must not be read afterwards.
      last = std::move(sig);
      return true;
    });
  } catch (const PoisonedLock&) {
    fatal_stop("window list signature lock");
  }
  if (!changed) return;
  publish_to_submenu(entries);
  if (app.has_window("main")) app.evaluate("main", main_page_script(entries));
}

// The kind test keeps unlisted windows such as "main" from being focused this way, and has_window
// catches a label whose window has closed since the list was built.
bool focus_window(App& app, const std::string& label) {
  if (!kind_of(app, label) || !app.has_window(label)) return false;
  app.unminimize(label);
  app.show(label);
  app.focus(label);
  return true;
}

// True means the id carried this list's prefix, not that a window was focused.
bool handle_window_menu_id(App& app, const std::string& id) {
  if (!id.starts_with("win:")) return false;
  (void)focus_window(app, id.substr(4));
  return true;
}

void start_window_list_poller(App& app) {
  static std::once_flag started;
  // The thread loops without end and keeps this pointer, so the App must outlive it. Later calls
  // do nothing, even with another App.
  App* handle = &app;
  std::call_once(started, [handle] {
    std::thread([handle] {
      for (;;) {
        std::this_thread::sleep_for(kPollInterval);
        platform::post_to_main([handle] { refresh_window_list(*handle, false); });
      }
    }).detach();
  });
}

void install_open_windows(App& app) {
  App* handle = &app;
  menu_owners().window = [](App& a, const std::string& id) { return handle_window_menu_id(a, id); };
  command_bodies().windows_list = [handle](const Caller&, const NoArgs&) -> Result<json> {
    // The list is turned into text on the main thread, so only a string crosses back to the
    // caller, which waits at most 5 seconds.
    auto answer = platform::call_on_main<std::string>(
        [handle] { return window_list_json(collect_windows(*handle)); },
        std::chrono::duration_cast<std::chrono::milliseconds>(kListWait));
    if (!answer) return err("timed out waiting on channel");
    return json::parse(*answer);
  };
  command_bodies().windows_focus = [handle](const Caller&, const IdArgs& args) -> Result<json> {
    // The label is copied because the task may run after args is gone. The result of focusing is
    // dropped: an unknown id is answered with null too.
    std::string label = args.id;
    platform::run_on_main([handle, label] { (void)focus_window(*handle, label); });
    return json(nullptr);
  };
}

}  // namespace vb::winlist
