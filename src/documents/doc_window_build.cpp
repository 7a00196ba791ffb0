/*
 * Turns a newly opened document into a registered record and a view on the wait page. The record
 * goes into the Docs registry first, then the route is chosen and its work started, and only then
 * is the view built, so the steps that look the label up can find it. The view becomes a tab when
 * tabs are preferred and that succeeds, otherwise a separate window; if that fails too, the record
 * is dropped again. Both builders share the base view and the hooks, but order the init scripts
 * differently.
 */
#include "documents/doc_window_build.h"

#include <algorithm>

#include "common/log.h"
#include "common/random_hex.h"
#include "documents/doc_menu.h"
#include "documents/doc_page_stopped.h"
#include "documents/doc_registry.h"
#include "documents/doc_wait_rules.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/pack_offer.h"
#include "documents/service_wait.h"
#include "platform/threads.h"

namespace vb::embedded {
std::string_view doc_window_rules_js();
std::string_view doc_window_js();
std::string_view doc_window_commands_js();
}

namespace vb::docs {
namespace {

using platform::App;
using Windows = std::unordered_map<std::string, DocWindow>;


// Without a port hook the answer is 0, and that 0 goes into the local page's address and the host
// script like any other port.
std::uint16_t local_port_of(App& app) {
  const auto& hook = docs_services().local_port;
  return hook ? hook(app) : 0;
}

// The hook supplies the view's settings for this label; without it only the label and the address
// are set. Drag and drop is turned off after either branch, so it overrides what the hook chose.
platform::ViewOptions base_view(App& app, const std::string& label) {
  platform::ViewOptions view;
  if (const auto& hook = docs_services().app_view) {
    view = hook(app, label, kWaitPageUrl);
  } else {
    view.label = label;
    view.url = kWaitPageUrl;
  }
  // An image or an office file dropped on a document is the editor's to
  // take; a file the page does not take goes nowhere (the navigation filter
  // refuses "file:").
  view.drag_drop = false;
  return view;
}

// Runs after base_view, so these three hooks replace any that the application's own view settings
// brought along. They keep a plain pointer to the application, which must outlive every view built
// here.
void add_doc_hooks(App& app, platform::ViewOptions& view) {
  App* a = &app;
  view.hooks.navigation = [a](const std::string&, const platform::NavigationRequest& request) {
    return doc_nav_filter(*a, request.url);
  };
  view.hooks.new_window = [a](const std::string&,
                              const std::string& url) -> std::optional<platform::PopupSpec> {
    // The popup answer is empty whatever the address is; an external address is handed on from
    // here instead.
    doc_window_on_new_window(*a, url);
    return std::nullopt;
  };
  view.hooks.process_ended = [a](const std::string& label) { on_doc_page_stopped(*a, label); };
}

// What one document view is built from.
struct DocView {
  std::string label;
  std::string title;
  std::string wait_script;
  std::string host_script;
};

// Shared by separate and tabbed windows. A tabbed window stays centred, while build_separate may
// replace that with a cascade position.
platform::WindowOptions doc_window_options(const std::string& label, const std::string& title) {
  platform::WindowOptions w;
  w.label = label;
  w.title = title;
  w.size = {kDocWidth, kDocHeight};
  w.min_size = platform::Size{kDocMinWidth, kDocMinHeight};
  w.centered = true;
  return w;
}

// The first separate document window with the focus sets where the next one
// goes.
std::optional<std::pair<int, int>> cascade_position(App& app) {
  // A focused window at (100, 80) puts the next one at (128, 108). Tabbed windows do not count,
  // because "doctabs-" does not begin with "doc-". With no focused document window, or no readable
  // position, the answer is empty and the caller centres.
  for (const auto& window : app.window_labels()) {
    if (!window.starts_with("doc-")) continue;
    if (app.is_focused(window).value_or(false)) {
      auto at = app.outer_position(window);
      if (!at) return std::nullopt;
      return std::make_pair(at->x + kCascade, at->y + kCascade);
    }
  }
  return std::nullopt;
}

// The label's record must already be registered. When the window cannot be created, the error goes
// back before the menu, spelling or focus are touched, and the caller removes the record.
Status build_separate(App& app, const DocView& d) {
  platform::ViewOptions view = base_view(app, d.label);
  view.init_scripts.push_back({d.wait_script, platform::ScriptFrames::TopOnly});
  view.init_scripts.push_back({d.host_script, platform::ScriptFrames::TopOnly});
  add_doc_hooks(app, view);
  platform::WindowOptions window = doc_window_options(d.label, d.title);
  // Centred unless a focused document window gives the place.
  window.position = cascade_position(app);
  // Exactly one of the two placements is in force: a known position turns centring off.
  window.centered = !window.position;
  if (auto built = app.create_window(window, view); !built) return built;
  attach_doc_menu(app, d.label);
  if (const auto& spell = docs_services().enable_spell_checking) spell(app, d.label);
  app.focus(d.label);
  return {};
}

// Prefers the focused tabbed window, else the first label in the map, whose order is unspecified.
// The labels are copied out so that the window calls run outside the registry's lock. An empty
// answer makes the caller create a new window.
std::optional<std::string> pick_tab_window(App& app) {
  auto labels = docs_of(app).tab_windows.try_with([](std::unordered_map<std::string, TabWindow>& t) {
    std::vector<std::string> out;
    for (const auto& [label, tabs] : t) out.push_back(label);
    return out;
  });
  if (!labels || labels->empty()) return std::nullopt;
  for (const auto& l : *labels)
    if (app.has_window(l) && app.is_focused(l).value_or(false)) return l;
  if (app.has_window(labels->front())) return labels->front();
  return std::nullopt;
}

// Window and tab bar take one number from the counter that documents use too: 7 gives "doctabs-7"
// and "doctabbar-7". The window is registered only once its bar exists, so a failure on the way
// just destroys it and leaves no entry behind.
std::optional<std::string> new_tab_window(App& app) {
  const std::uint32_t m = docs_of(app).take_window_number();
  const std::string label = "doctabs-" + std::to_string(m);
  if (!app.create_plain_window(doc_window_options(label, "Velbora Docs"))) return std::nullopt;
  attach_doc_menu(app, label);
  auto size = app.inner_size(label);
  if (!size) {
    app.destroy(label);
    return std::nullopt;
  }
  platform::ViewOptions bar;
  bar.label = "doctabbar-" + std::to_string(m);
  bar.url = kTabBarUrl;
  bar.bounds = platform::Rect{0, 0, size->width, kTabBarHeight};
  bar.drag_drop = false;
  if (!app.add_view(label, bar)) {
    app.destroy(label);
    return std::nullopt;
  }
  docs_of(app).tab_windows.try_with(
      [&](std::unordered_map<std::string, TabWindow>& t) { t[label] = TabWindow{}; });
  return label;
}

// A false answer is not reported to the user; open_document_window then builds a separate window
// from the same DocView.
bool build_tabbed(App& app, const DocView& d) {
  auto tab_window = pick_tab_window(app);
  if (!tab_window) tab_window = new_tab_window(app);
  if (!tab_window) return false;
  auto size = app.inner_size(*tab_window);
  if (!size) return false;
  platform::ViewOptions view = base_view(app, d.label);
  // Here the wait-page data comes before the bridge.
  view.init_scripts.insert(view.init_scripts.begin(), {d.wait_script, platform::ScriptFrames::TopOnly});
  view.init_scripts.push_back({d.host_script, platform::ScriptFrames::TopOnly});
  // Drops a permission hook that came with the base view; a separate window keeps its own.
  view.hooks.permission = nullptr;
  add_doc_hooks(app, view);
  // The view fills what the bar leaves: a window of 1180 by 840 gives a view 804 high starting at
  // 36. With a height of 120 only 84 would remain, so it is raised to 100.
  view.bounds = platform::Rect{0, kTabBarHeight, size->width,
                               std::max(size->height - kTabBarHeight, kMinDocViewHeight)};
  if (!app.add_view(*tab_window, view)) return false;
  Docs& docs = docs_of(app);
  // The link is stored both ways. The record's tab_window leads focusing and title changes to the
  // right window, and the window's tab list tells forget_doc_window which records to drop when it
  // closes.
  docs.windows.try_with([&](Windows& w) {
    if (auto it = w.find(d.label); it != w.end()) it->second.tab_window = *tab_window;
  });
  docs.tab_windows.try_with(
      [&](std::unordered_map<std::string, TabWindow>& t) { t[*tab_window].tabs.push_back(d.label); });
  if (const auto& show = docs_services().show_doc_tab) show(app, *tab_window, d.label);
  app.show(*tab_window);
  app.focus(*tab_window);
  return true;
}

// Asking counts as waiting for the engine. The server route clears both flags, and a record that
// is already gone is left alone.
void set_route_flags(Docs& docs, const std::string& label, DocRoute route) {
  docs.windows.try_with([&](Windows& w) {
    auto it = w.find(label);
    if (it == w.end()) return;
    it->second.local_route = route == DocRoute::Local;
    it->second.waiting_engine = route == DocRoute::Wait || route == DocRoute::Ask;
  });
}

}  // namespace

// The placeholders are filled after the pieces are joined, so one may stand in any of the three.
std::string doc_host_script(App& app, const std::string& handle) {
  const auto& assistant = docs_services().assistant_script;
  // Three files, one function: they share the page's state.
  std::string text = "(function () {\n'use strict';\n";
  text += embedded::doc_window_rules_js();
  text += embedded::doc_window_js();
  text += embedded::doc_window_commands_js();
  text += "})();\n";
  return fill_doc_host_script(std::move(text), handle, local_port_of(app), assistant ? assistant() : std::string());
}

// The flag is read and set in one locked step, so only the call that turns it from false to true
// acquires. That matches the single release in forget_doc_window. The hook itself runs after the
// lock is released.
void hold_engine_for(App& app, const std::string& label) {
  auto was = docs_of(app).windows.try_with([&](Windows& w) -> std::optional<bool> {
    auto it = w.find(label);
    if (it == w.end()) return std::nullopt;
    const bool old = it->second.holds_engine;
    it->second.holds_engine = true;
    return old;
  });
  if (!was || !*was || **was) return;
  if (const auto& acquire = docs_services().engine_acquire) acquire(app);
}

// Only the local-host hook needs the application, so it is wrapped; the other two are passed on as
// they are, possibly empty. Holding the services by reference is sound because they are never
// destroyed.
platform::Decision doc_nav_filter(App& app, const std::string& url) {
  const auto& s = docs_services();
  DocNavInputs in;
  App* a = &app;
  if (s.is_local_host_url)
    in.is_local_host_url = [a, &s](const std::string& u) { return s.is_local_host_url(*a, u); };
  in.classify = s.classify_navigation;
  in.is_app_origin = s.is_app_origin;
  return doc_nav_allowed(url, in) ? platform::Decision::Allow : platform::Decision::Deny;
}

// Addresses classified as internal or blocked are dropped without a message.
void doc_window_on_new_window(App&, const std::string& url) {
  const auto& s = docs_services();
  if (s.classify_navigation && s.classify_navigation(url) == NavKind::External && s.open_external_url)
    s.open_external_url(url);
}

std::string open_document_window(App& app, DocTarget target, std::string name, std::string ext,
                                 std::optional<std::string> offline_id) {
  Docs& docs = docs_of(app);
  const auto& s = docs_services();
  const std::string label = "doc-" + std::to_string(docs.take_window_number());
  DocWindow record;
  record.handle = random_hex(16);
  record.name = std::move(name);
  record.ext = std::move(ext);
  record.offline_id = std::move(offline_id);
  record.target = std::move(target);
  // The record is moved into the registry below, so everything the later steps need is taken from
  // it first.
  const DocTarget kept_target = record.target;
  const std::string handle = record.handle;
  const std::string title = doc_title(record);
  const bool local_file = is_local_file_target(record.target, s.is_offline_copy_path);
  insert_doc(docs, label, std::move(record));

  // The route hook is not asked for a cloud document, and without a hook the answer is "server".
  const std::string answer =
      (!is_cloud_target(kept_target) && s.document_route) ? s.document_route(app) : "server";
  const DocRoute route = choose_route(kept_target, answer);
  if (!is_cloud_target(kept_target)) set_route_flags(docs, label, route);
  if (route == DocRoute::Local) hold_engine_for(app, label);
  if (route == DocRoute::Wait && s.start_pack_install) s.start_pack_install(app);
  // Posted instead of called, so the question does not hold up building the window.
  if (route == DocRoute::Ask) {
    App* a = &app;
    platform::post_to_main([a] { offer_offline_pack(*a); });
  }
  const std::string local_url = local_doc_page_url(local_port_of(app));
  if (route == DocRoute::Server) start_service_wait(app, label);

  const DocView view{label, title,
                     docwait_script(short_title(title), local_file, route_word(route), local_url),
                     doc_host_script(app, handle)};
  if (docs.prefer_tabs.load() && build_tabbed(app, view)) return label;
  // Reached when tabs are not preferred or the tab could not be built. The label is returned even
  // if this fails as well, but by then no record stands behind it.
  const Status built = build_separate(app, view);
  if (built) return label;
  // The record goes again, with the engine use it may have taken.
  forget_doc_window(app, label);
  log_line("docs", "the window of " + label + " could not be created: " + built.error());
  show_error_dialog("Can't open the document", built.error());
  return label;
}

}  // namespace vb::docs
