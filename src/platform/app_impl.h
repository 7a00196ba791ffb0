#pragma once
// Inside the application framework: the records behind labels. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/gobj.h"

namespace vb::platform {

struct ViewRec {
  std::string label;
  std::string window;
  WebKitWebView* view = nullptr;  // owned by the window's widget tree
  ViewHooks hooks;
  std::string committed_url;
  bool provisional = false;  // a navigation is loading but not committed yet
  std::optional<Rect> bounds;
  std::uint64_t serial = 0;
  // File drops from other programs: the URIs seen while the drag hovers.
  bool drag_drop = true;  // ViewOptions::drag_drop
  std::vector<std::string> drag_uris;
  bool drop_requested = false;
};

struct MenuBarRec;  // menu_bar.cpp

struct WindowRec {
  std::string label;
  GtkWindow* window = nullptr;
  GtkBox* column = nullptr;  // the menu bar (when there is one) over the overlay
  GtkOverlay* overlay = nullptr;
  std::shared_ptr<MenuBarRec> menu;
  std::vector<std::string> views;
  WindowState state;  // last known, for window-state persistence
  bool geometry_known = false;
  bool destroying = false;
  // The keyboard focus, not counting the moves of a keyboard grab
  // (window_focus.cpp).
  bool user_focus = false;
};

struct App::Impl {
  App* self = nullptr;
  Options options;
  GtkApplication* gapp = nullptr;
  bool attached = false;
  std::string build_error;  // why registration failed, once it did
  bool ready_fired = false;
  bool held = false;
  int exit_status = 0;
  bool restart_requested = false;
  std::vector<std::string> argv;
  std::string exe;

  std::function<void(std::vector<std::string>, std::string)> second_instance_hook;
  std::function<void()> ready_hook;
  std::function<void()> exit_hook;
  std::function<void(const std::string&, WindowEvent&)> window_event_hook;
  std::function<void(const std::string&)> menu_event_hook;
  CommandCheck command_check;
  CommandDispatcher dispatcher;
  AssetResolver assets;
  std::map<std::string, SchemeHandler> schemes;
  std::shared_ptr<WindowStateStore> window_state;

  std::map<std::string, std::unique_ptr<WindowRec>> windows;
  std::map<std::string, std::unique_ptr<ViewRec>> views;
  std::map<WebKitWebView*, std::string> view_labels;
  std::uint64_t next_serial = 1;

  WebKitWebContext* context = nullptr;    // every ordinary view
  WebKitWebContext* ephemeral = nullptr;  // private views: nothing persists
  std::map<std::string, GPtr<WebKitWebContext>> stores;  // define_data_store

  ViewRec* find_view(const std::string& label);
  ViewRec* find_view(WebKitWebView* view);
  ViewRec* find_view_by_serial(std::uint64_t serial);
  WindowRec* find_window(const std::string& label);

  // app_views.cpp
  void ensure_context();
  WebKitWebContext* store_context(const std::string& name);
  WebKitWebView* make_view(const ViewOptions& options);
  // `own_content` false: the view shares another view's content manager,
  // whose page commands stay that view's.
  ViewRec* register_view(const std::string& window, const ViewOptions& options, WebKitWebView* view,
                         bool own_content = true);
  void connect_view(WebKitWebView* view);
  void setup_context(WebKitWebContext* ctx);
  // app_windows.cpp
  WindowRec* make_window(const WindowOptions& options);
  void attach_view(WindowRec* window, ViewRec* view);
  void emit_window_event(const std::string& label, WindowEvent& event);
  void save_window_states();
  // window_focus.cpp: follows the focus of every window from here on.
  void follow_user_focus();
  // menu_bar.cpp: the content area's size (the window's less its menu bar).
  Size content_size(WindowRec* window);
  // page_ipc.cpp
  void install_ipc(WebKitUserContentManager* ucm);
  // schemes.cpp
  void register_scheme_with_engine(WebKitWebContext* ctx, const std::string& scheme);
};

App::Impl* current_impl();

}  // namespace vb::platform
