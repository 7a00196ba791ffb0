#pragma once
// The plain records the application framework exchanges with the product:
// window and web view settings, hook signatures and events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc.h"
#include "platform/result.h"

namespace vb::platform {

struct Size {
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

enum class ScriptFrames { All, TopOnly };

struct InitScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::TopOnly;
};

enum class Decision { Allow, Deny };

// The engine asks for top-level and embedded frames alike and does not say
// which one navigates.
struct NavigationRequest {
  std::string url;
  bool user_gesture = false;
  // A link followed or a form sent by the user's own action: almost always
  // the top-level page's (a frame's links mostly open elsewhere or at the
  // top), unlike loads a script, a redirect or a frame's own source start.
  bool user_link_or_form = false;
  // A server's redirect of a navigation already under way: whatever started
  // it, the new address is the server's choice, not the user's.
  bool redirect = false;
};

struct DownloadRequest {
  std::string url;
  std::string proposed_path;  // the engine's proposal; may be empty
};

struct DownloadAnswer {
  Decision decision = Decision::Deny;
  std::string destination;  // empty: keep the proposal
};

struct DownloadResult {
  std::string url;
  std::optional<std::string> path;
  bool ok = false;
};

// Redirected: a main-frame load moved on to the address a server sent it to.
enum class LoadEvent { Started, Redirected, Committed, Finished, Failed };

enum class PermissionKind { Microphone, Camera, DisplayCapture, Notifications, Geolocation, PointerLock, Other };
enum class PermissionAnswer { Allow, Deny, Default };

struct WindowOptions {
  std::string label;
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  bool centered = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focused = true;
  bool decorated = true;
  bool resizable = true;
  // Restore a remembered size and position (when the window-state module
  // allows the label).
  bool restore_state = true;
  // Where to put the window, in logical pixels; nothing: the window system chooses.
  std::optional<std::pair<int, int>> position;
};

struct PopupSpec;

// Hooks of one web view. Each runs on the main thread inside an engine
// callback: it decides and may post work, never creating, destroying or
// navigating a window itself.
struct ViewHooks {
  std::function<Decision(const std::string& view, const NavigationRequest&)> navigation;
  // Answer nothing to refuse the pop-up; with a PopupSpec the framework opens a
  // window of its own on the address (never tied to the opener).
  std::function<std::optional<PopupSpec>(const std::string& view, const std::string& url)> new_window;
  // Takes the place of `new_window` when set: asked once the engine knows
  // the inner size the page requested (none when it asked for none, or for
  // exactly the size of the opener's window, which the engine cannot tell
  // apart), and the
  // window it answers is the page's own new window, which its opener keeps
  // scripting. The window shares the opener's web content (process, store,
  // scripts and settings); `view.data_store` and `view.user_agent` are
  // ignored. Nothing: the page gets no window.
  std::function<std::optional<PopupSpec>(const std::string& view, const std::string& url,
                                         std::optional<Size> requested)>
      related_window;
  std::function<DownloadAnswer(const std::string& view, const DownloadRequest&)> download;
  std::function<void(const std::string& view, const DownloadResult&)> download_finished;
  std::function<void(const std::string& view, LoadEvent, const std::string& url)> load;
  std::function<void(const std::string& view, const std::string& title)> title;
  std::function<PermissionAnswer(const std::string& view, PermissionKind)> permission;
  // The view's web process ended (crashed, ran out of memory, or was ended):
  // the page is gone until the view loads again. Main thread.
  std::function<void(const std::string& view)> process_ended;
};

struct ViewOptions {
  std::string label;
  std::string url;
  std::vector<InitScript> init_scripts;
  std::string user_agent;  // empty: the engine's
  bool devtools = false;
  bool ephemeral = false;  // private browsing: its own non-persistent session
  // A store named with App::define_data_store; empty: the program's own.
  std::string data_store;
  std::optional<Rect> bounds;  // nothing: fills the window
  bool visible = true;
  // The view paints only what its page paints: where the page leaves its
  // background transparent, the views below it show through.
  bool see_through = false;
  // Host names looked up as the view is made, while its web process starts,
  // so that the first request to them does not wait for the lookup (and the
  // network process has its resolver and proxy settings ready by then).
  std::vector<std::string> prefetch_hosts;
  // The framework's own handling of files dropped from other programs: they
  // reach the window-event hook (FileDropped) instead of the page. Off, drops
  // are the page's, like any other drag.
  bool drag_drop = true;
  ViewHooks hooks;
};

struct PopupSpec {
  WindowOptions window;
  ViewOptions view;  // url is ignored: the pop-up loads what the page asked for
};

struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Destroyed, Focused, FileDropped };
  Kind kind = Kind::Resized;
  Size size;                       // Resized
  bool focused = false;            // Focused: gained or lost
  std::vector<std::string> paths;  // FileDropped
  bool prevent_close = false;      // CloseRequested: set by the hook to keep the window
};

// A custom URI scheme request, answered once from any thread.
struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class SchemeRequest {
 public:
  struct State;
  explicit SchemeRequest(std::shared_ptr<State> state);
  const std::string& uri() const;
  const std::string& path() const;
  const std::string& method() const;
  const std::string& view_label() const;  // empty when unknown
  void respond(SchemeResponse response) const;
  void fail(const std::string& text) const;

 private:
  std::shared_ptr<State> state_;
};

using SchemeHandler = std::function<void(SchemeRequest)>;
using CommandCheck = std::function<bool(const ipc::Invocation&)>;
// May take the call's payload (it is not read again once dispatched).
using CommandDispatcher = std::function<bool(ipc::Invocation&)>;
using EvalCallback = std::function<void(Result<nlohmann::json>)>;

}  // namespace vb::platform
