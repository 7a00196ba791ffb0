#include "main/app_windows.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/browser_language.h"
#include "common/build_config.h"
#include "main/app_config.h"
#include "main/app_downloads.h"
#include "main/app_permissions.h"
#include "main/shared.h"
#include "nav/link_resolution.h"
#include "nav/navigation_policy.h"
#include "platform/desktop_services.h"
#include "platform/own_pages.h"
#include "platform/startup_trace.h"
#include "platform/threads.h"
#include "platform/url.h"

namespace vb::embedded {
std::string_view desktop_bridge_js();
}

namespace vb {
namespace {

using platform::App;
using platform::Decision;

constexpr std::string_view kUserAgentBase =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15 ";
constexpr std::string_view kPlatform = "linux";
constexpr const char* kWindowTitle = "Velbora";
constexpr const char* kQuickTitle = "LumoBot quick entry";
constexpr const char* kHomeRoute = "/next/home";
constexpr const char* kQuickFocusScript =
    "(function(){var i=document.querySelector('[data-quick-input]');if(i)i.focus();})();";

// JSON text safe to put into a one-line script whatever the route holds.
std::string js_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string service_url(std::string_view path) { return std::string(build::kServiceOrigin) + std::string(path); }

bool visible_and_focused(App& app, const std::string& label) {
  auto visible = app.is_visible(label);
  auto focused = app.is_focused(label);
  return visible && focused && *visible && *focused;
}

}  // namespace

std::string window_kind(std::string_view label) {
  if (label.starts_with("viewer-")) return "viewer";
  if (label.starts_with("doc-")) return "doc";
  return std::string(label);
}

std::string user_agent(std::string_view version) {
  return std::string(kUserAgentBase) + "Velbra-Desktop/" + std::string(version);
}

std::string bridge_script(std::string_view kind) {
  std::string text(embedded::desktop_bridge_js());
  replace_all(text, "__VERSION__", app_config::kVersion);
  replace_all(text, "__PLATFORM__", kPlatform);
  replace_all(text, "__WINDOW__", kind);
  // The bridge keeps links of the service's own hosts in the page.
  replace_all(text, "__SERVICE_HOST__", nav::service_host());
  return text;
}

bool AppWindowBuilder::build(App& app) const { return static_cast<bool>(app.create_window(window, view)); }

AppWindowBuilder build_app_window(App& app, const std::string& label, const std::string& url) {
  AppWindowBuilder b;
  b.window.label = label;
  b.view.label = label;
  b.view.url = url;
  b.view.devtools = false;
  b.view.init_scripts.push_back({bridge_script(window_kind(label)), platform::ScriptFrames::TopOnly});
  App* handle = &app;
  b.view.hooks.permission = [handle](const std::string& view, platform::PermissionKind kind) {
    return decide_permission(handle->view_url(view), kind);
  };
  b.view.hooks.download = [handle](const std::string&, const platform::DownloadRequest& request) {
    return handle_download_requested(*handle, request);
  };
  b.view.hooks.download_finished = [handle](const std::string&, const platform::DownloadResult& result) {
    handle_download_finished(*handle, result);
  };
  b.view.user_agent = user_agent(app_config::kVersion);
  return b;
}

void enable_spell_checking(App& app, const std::string& label) {
  browser::enable_spellcheck(app.web_view(label));
}

bool create_main_window(App& app, const std::string& start_route, bool visible,
                        std::function<void()> after_first_service_page) {
  AppWindowBuilder b = build_app_window(app, std::string(kMainWindowLabel), std::string(kStartPageUrl));
  b.window.title = kWindowTitle;
  b.window.size = {1280, 820};
  b.window.min_size = platform::Size{900, 600};
  b.window.centered = true;
  b.window.visible = visible;
  b.window.focused = visible;
  // The start page's first request goes to the service.
  b.view.prefetch_hosts.emplace_back(nav::service_host());
  b.view.init_scripts.push_back({"window.__VELBORA_START__=" + js_string(start_route.empty() ? kHomeRoute : start_route) + ";",
                                 platform::ScriptFrames::TopOnly});
  App* handle = &app;
  b.view.hooks.navigation = [handle](const std::string&, const platform::NavigationRequest& request) {
    return main_window_on_navigation(*handle, request.url);
  };
  b.view.hooks.new_window = [handle](const std::string&, const std::string& url) -> std::optional<platform::PopupSpec> {
    main_window_on_new_window(*handle, url);
    return std::nullopt;
  };
  // Until the service's first page is up, the start page, its probe and the
  // hand-over to the route are all the user waits for. Loading the
  // dictionaries blocks the main thread for a noticeable time, so it and
  // the caller's deferred work wait until then (the start page itself has
  // nothing to spell-check).
  auto pending = std::make_shared<std::function<void()>>(std::move(after_first_service_page));
  auto spell_pending = std::make_shared<bool>(true);
  b.view.hooks.load = [handle, pending, spell_pending](const std::string& view, platform::LoadEvent event,
                                                       const std::string& url) {
    if (platform::startup_tracing()) {
      // The address without its query: a route's query may carry a token.
      platform::trace_startup("main window: load event " + std::to_string(static_cast<int>(event)) + " " +
                              url.substr(0, url.find_first_of("?#")));
    }
    if (event != platform::LoadEvent::Finished && event != platform::LoadEvent::Failed) return;
    if (!*spell_pending || platform::is_own_page_url(url)) return;
    *spell_pending = false;
    enable_spell_checking(*handle, view);
    if (auto then = std::exchange(*pending, nullptr)) then();
  };
  return b.build(app);
}

namespace {

void add_secondary_hooks(AppWindowBuilder& b) {
  b.view.hooks.navigation = [](const std::string&, const platform::NavigationRequest& request) {
    return secondary_window_on_navigation(request.url);
  };
  // Quick and viewer windows never open another window.
  b.view.hooks.new_window = [](const std::string&, const std::string&) -> std::optional<platform::PopupSpec> {
    return std::nullopt;
  };
}

}  // namespace

void open_viewer_window(App& app, const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed) return;
  const std::uint32_t n = app.state<Shared>().viewer_seq.fetch_add(1) % 1000u;
  const std::string label = std::string(kViewerPrefix) + std::to_string(n);
  if (app.has_window(label)) app.destroy(label);
  AppWindowBuilder b = build_app_window(app, label, parsed->href());
  b.window.title = kWindowTitle;
  b.window.size = {1000, 800};
  b.window.min_size = platform::Size{480, 360};
  b.window.centered = true;
  add_secondary_hooks(b);
  if (b.build(app)) enable_spell_checking(app, label);
}

void open_quick_window(App& app) {
  const std::string label(kQuickWindowLabel);
  if (app.has_window(label)) {
    // The shortcut's own key grab takes the focus away for the moment of
    // the press: the focus the user gave the window decides.
    auto visible = app.is_visible(label);
    auto focused = app.is_focused_by_user(label);
    if (visible && focused && *visible && *focused) {
      app.hide(label);
      return;
    }
    app.unminimize(label);
    app.show(label);
    app.focus(label);
    app.evaluate(label, kQuickFocusScript);
    return;
  }
  auto parsed = url::parse(service_url(kQuickRoute));
  if (!parsed) return;
  AppWindowBuilder b = build_app_window(app, label, parsed->href());
  b.window.title = kQuickTitle;
  b.window.size = {440, 560};
  b.window.min_size = platform::Size{360, 420};
  b.window.centered = true;
  b.window.always_on_top = true;
  b.window.skip_taskbar = true;
  b.window.focused = true;
  b.window.restore_state = false;
  add_secondary_hooks(b);
  if (!b.build(app)) return;
  enable_spell_checking(app, label);
  app.focus(label);
}

void show_main_window(App& app) {
  const std::string label(kMainWindowLabel);
  if (!app.has_window(label)) return;
  app.unminimize(label);
  app.show(label);
  app.focus(label);
}

void toggle_main_window(App& app) {
  const std::string label(kMainWindowLabel);
  if (!app.has_window(label)) return;
  if (visible_and_focused(app, label)) app.hide(label);
  else show_main_window(app);
}

void navigate_main_window(App& app, const std::string& route) {
  show_main_window(app);
  const std::string label(kMainWindowLabel);
  if (!app.has_window(label)) return;
  auto current = app.view_url(label);
  const bool on_app = current && nav::is_app_origin(std::string_view(*current));
  const std::string full = service_url(route);
  if (on_app) {
    // The service's application routes itself on this event without a page
    // load; only when nobody takes it does the page load the address.
    app.evaluate(label, "(function(){var e=new CustomEvent(\"velbora:navigate\",{detail:" + js_string(route) +
                            ",cancelable:true});if(window.dispatchEvent(e))window.location.assign(" +
                            js_string(full) + ");})();");
    return;
  }
  auto parsed = url::parse(full);
  if (!parsed) return;
  app.load_url(label, parsed->href());
}

void open_external_url(const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed || !nav::is_external_scheme(*parsed)) return;
  (void)platform::open_uri(parsed->href());
}

Decision main_window_on_navigation(App& app, const std::string& url) {
  auto parsed = url::parse(url);
  // Embedded frames come through here too: nothing outside is ever opened
  // from this hook (the bridge hands clicked links to the desktop).
  if (!parsed || nav::classify_navigation(*parsed) != nav::NavClass::Internal) return Decision::Deny;
  if (auto route = nav::number_link_route(*parsed)) {
    post_navigate_main_task(app, *route);
    return Decision::Deny;
  }
  return Decision::Allow;
}

void main_window_on_new_window(App& app, const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed) return;
  switch (nav::classify_navigation(*parsed)) {
    case nav::NavClass::External:
      open_external_url(url);
      return;
    case nav::NavClass::Block:
      return;
    case nav::NavClass::Internal:
      break;
  }
  if (nav::is_outside_next(*parsed)) {
    post_open_viewer_task(app, parsed->href());
    return;
  }
  if (!nav::is_app_origin(*parsed)) return;
  std::optional<std::string> route = nav::number_link_route(*parsed);
  if (!route) route = nav::resolve_link(url);
  post_route_main_task(app, std::move(route), parsed->href());
}

Decision secondary_window_on_navigation(const std::string& url) {
  return nav::classify_navigation(std::string_view(url)) == nav::NavClass::Internal ? Decision::Allow
                                                                                    : Decision::Deny;
}

void post_open_viewer_task(App& app, std::string url) {
  App* handle = &app;
  platform::post_to_main([handle, url = std::move(url)] { open_viewer_window(*handle, url); });
}

void post_route_main_task(App& app, std::optional<std::string> route, std::string url) {
  App* handle = &app;
  platform::post_to_main([handle, route = std::move(route), url = std::move(url)] {
    if (route) {
      navigate_main_window(*handle, *route);
      return;
    }
    if (handle->has_window(std::string(kMainWindowLabel))) handle->load_url(std::string(kMainWindowLabel), url);
  });
}

void post_navigate_main_task(App& app, std::string route) {
  App* handle = &app;
  platform::post_to_main([handle, route = std::move(route)] { navigate_main_window(*handle, route); });
}

void post_show_main_task(App& app) {
  App* handle = &app;
  platform::post_to_main([handle] { show_main_window(*handle); });
}

}  // namespace vb
