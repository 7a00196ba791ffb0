#pragma once
// The application: one GtkApplication that keeps a single instance, holds its
// windows and web views by label, carries page commands to the product's
// dispatcher, serves the program's own pages and custom schemes, and runs the
// product's hooks. Every method runs on the main thread unless it says
// otherwise; methods on a label that does not exist do nothing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/app_types.h"
#include "platform/assets.h"
#include "platform/menu_model.h"
#include "platform/own_pages.h"
#include "platform/page_call.h"
#include "platform/window_state.h"

namespace vb::platform {

class App {
 public:
  struct Options {
    std::string app_id;  // the single-instance name on the session bus
  };

  explicit App(Options options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The application of this process (the last one constructed).
  static App* current();

  // --- Assembly (before run) -----------------------------------------------
  // A later launch's argument list (program name first) and working directory.
  void on_second_instance(std::function<void(std::vector<std::string>, std::string)> hook);
  // Once, on the main thread, when the event loop is ready.
  void on_ready(std::function<void()> hook);
  // Once, when the event loop ends.
  void on_exit(std::function<void()> hook);
  void on_window_event(std::function<void(const std::string& window, WindowEvent&)> hook);
  // Every chosen item of every window's menu bar (by click or accelerator),
  // with its id, on the main thread after the menu has closed. The toolkit's
  // predefined items act themselves and are not reported.
  void on_menu_event(std::function<void(const std::string& id)> hook);
  void set_command_check(CommandCheck check);
  void set_command_dispatcher(CommandDispatcher dispatcher);
  void set_asset_resolver(AssetResolver resolver);
  void register_scheme(const std::string& scheme, SchemeHandler handler);
  void set_window_state(std::shared_ptr<WindowStateStore> store);
  // The icon of every window that sets none of its own: `rgba` holds
  // width x height pixels, row by row, 4 bytes each. Other sizes are ignored.
  void set_default_window_icon(int width, int height, std::span<const unsigned char> rgba);

  // Process-wide states, reached from any thread once registered.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(state));
  }
  template <class T>
  T& state() const {
    return *static_cast<T*>(states_.at(std::type_index(typeid(T))).get());
  }
  // The state when registered, else null.
  template <class T>
  T* find_state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Claims the single-instance name (or finds the running instance).
  Status build();
  // True after build() when another process holds the name: run() then
  // only hands this launch's arguments over.
  bool is_remote() const;
  // Runs the application (building it first if needed); answers the process
  // exit status. A later launch
  // hands its arguments over and answers 0 without running anything.
  int run(int argc, char** argv);
  // Uses GTK in this process without the application's loop and single
  // instance (embedders and tests drive the main context themselves).
  void attach();
  // Ends the event loop; run() then answers `status`.
  void exit(int status);
  // Ends the event loop and starts the same executable with the same
  // arguments once this process has let go of the single-instance name.
  void restart();

  // Web-content stores (cookies, caches, local storage) by name, for views
  // that must stay apart from the program's own: `dir` holds a store kept on
  // disk there, nothing a store that keeps nothing. Each store gets the
  // program's schemes, pages and download handling. Defining a name again
  // does nothing; a view naming an unknown store gets a fresh one that keeps
  // nothing. Dropping a store lets go of it once its views are gone.
  void define_data_store(const std::string& name, std::optional<std::string> dir);
  void drop_data_store(const std::string& name);
  bool has_data_store(const std::string& name) const;
  // The cookies of a defined store; nothing for a name not defined.
  WebKitCookieManager* data_store_cookies(const std::string& name) const;

  // --- Windows ---------------------------------------------------------------
  // Creates a window with its first web view; the reason when it cannot (a
  // label is taken).
  Status create_window(const WindowOptions& window, const ViewOptions& view);
  // Creates a window without a web view (views are added later).
  bool create_plain_window(const WindowOptions& window);
  // Adds another web view to an existing window.
  bool add_view(const std::string& window, const ViewOptions& view);
  bool has_window(const std::string& label) const;
  bool has_view(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  std::vector<std::string> view_labels(const std::string& window) const;
  std::optional<std::string> window_of(const std::string& view) const;

  void show(const std::string& window);
  void hide(const std::string& window);
  void focus(const std::string& window);
  void unminimize(const std::string& window);
  void set_title(const std::string& window, const std::string& title);
  // Asks to close: the window-event hook may keep the window.
  void close(const std::string& window);
  // Destroys at once, without asking.
  void destroy(const std::string& window);
  std::optional<bool> is_visible(const std::string& window) const;
  // Inner sizes are of the content area, below the menu bar when there is one.
  std::optional<bool> is_focused(const std::string& window) const;
  // The focus as the user gave it: a keyboard grab of the moment (a global
  // shortcut's own key press) does not take it away.
  std::optional<bool> is_focused_by_user(const std::string& window) const;
  std::optional<Size> inner_size(const std::string& window) const;
  // Outer position in logical pixels.
  std::optional<Point> outer_position(const std::string& window) const;
  std::optional<int> scale_factor(const std::string& window) const;

  // --- Menu bars -------------------------------------------------------------
  // Puts the menu bar above the window's content (replacing an earlier one),
  // with its accelerators, which the window handles before the focused view
  // sees the key. An accelerator named by two items acts for the first in
  // menu order only. The keys of the predefined editing items go on to the
  // focused view, which edits as the items do. Fails, attaching nothing, when the window is missing or
  // an accelerator does not parse.
  Status set_menu_bar(const std::string& window, const MenuBar& bar);
  bool has_menu_bar(const std::string& window) const;
  // The check mark of every check item `id` of the window's menu bar; the
  // change is not reported as a menu event. Unknown windows or ids: nothing.
  void set_menu_checked(const std::string& window, const std::string& id, bool checked);
  std::optional<bool> menu_checked(const std::string& window, const std::string& id) const;
  // Replaces the items of the submenu `submenu_id` (accelerators of the new
  // items included).
  void set_menu_items(const std::string& window, const std::string& submenu_id, const std::vector<MenuItem>& items);
  // The window's menu bar as it stands (labels, ids, check marks, enabled
  // states, accelerator texts as given); nothing without one.
  std::optional<MenuBar> menu_bar(const std::string& window) const;
  // Chooses an item as a click would (tests and scripted runs).
  bool activate_menu_item(const std::string& window, const std::string& id);

  // --- Web views -------------------------------------------------------------
  void set_view_bounds(const std::string& view, std::optional<Rect> bounds);  // nothing: fill
  void set_view_visible(const std::string& view, bool visible);
  void remove_view(const std::string& view);
  // Stacks the view above every other view of its window.
  void raise_view(const std::string& view);
  void load_url(const std::string& view, const std::string& url);
  // The URL of the page committed in the view's top frame.
  std::optional<std::string> view_url(const std::string& view) const;
  void add_init_script(const std::string& view, const InitScript& script);
  // Evaluates a script; the callback gets its JSON value or the error text.
  void evaluate(const std::string& view, const std::string& script, EvalCallback done = {});
  // `window.G&&window.G.method(args...)`: a page without the global ignores it.
  // `args` is a JSON array of the arguments (another value is one argument).
  void page_call(const std::string& view, const std::string& global, const std::string& method,
                 const nlohmann::json& args);

  // The toolkit objects, for product features the framework does not wrap.
  GtkWindow* gtk_window(const std::string& label) const;
  WebKitWebView* web_view(const std::string& label) const;
  GtkApplication* gtk_application() const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The running program's file (what a restart or the login entry starts).
std::string executable_path();


}  // namespace vb::platform
