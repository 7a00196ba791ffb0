/*
 * Answers the operations that the browser's own pages ask for. A call enters through
 * browser_page_command, which works out the calling page, tab and window, checks that this page
 * may use the operation, and hands over to run_op, which picks the work by name. What touches
 * windows, web views or settings is posted to the main thread, so many answers leave before their
 * effect is visible. Fetches and imports run on background threads and answer later through the
 * caller's answer slot. The shared browser state is reached under its locks, and a change is
 * followed by a push to the windows where they show it.
 */
#include "browser/page_command.h"

#include <filesystem>
#include <map>

#include "browser/browser_opening.h"
#include "browser/browser_store.h"
#include "browser/browser_state_app.h"
#include "browser/browser_windows.h"
#include "browser/chrome_ops.h"
#include "browser/default_browser.h"
#include "browser/input_resolution.h"
#include "browser/navigation_policy.h"
#include "browser/page_fetch.h"
#include "browser/page_ops_rules.h"
#include "browser/tab_rules.h"
#include "platform/desktop_services.h"
#include "platform/threads.h"

namespace vb::browser {
namespace {

using platform::App;
using Windows = std::map<std::string, BrowserWindow>;

// Without the hook the version is an empty string, so the settings answer can be built either way.
std::string page_lists_version() {
  if (auto& f = browser_app_hooks().lists_version) return f();
  return {};
}

// Callable from a pool thread, as finish_import does. The task holds only the App's address, so
// the App must outlive the main loop's queue.
void post_push_all(App& app) {
  App* handle = &app;
  platform::post_to_main([handle] { push_state_all(*handle); });
}

// The "file" address of a download's path, when the file is there.
std::optional<std::string> existing_download_path(Browser& b, const std::string& id) {
  auto d = find_download(b, id);
  if (!d || d->path.empty()) return std::nullopt;
  // The error code overloads keep a failed lookup from throwing: a path that can't be examined,
  // say inside a directory without search permission, counts as missing.
  std::error_code ec;
  (void)std::filesystem::status(d->path, ec);
  if (ec || !std::filesystem::exists(d->path, ec)) return std::nullopt;
  // The plain path goes back, not a URL; run_op converts it with file_url_of_path when the file is
  // to be opened.
  return d->path;
}

void clear_website_data(App& app, const std::string& tab) {
  App* handle = &app;
  platform::post_to_main([handle, tab] {
    // Looked up when the task runs, not when it is posted: the tab may have closed in between, and
    // then nothing is cleared.
    WebKitWebView* web = handle->web_view(tab);
    if (!web) return;
    // The data is cleared through the manager this tab's view uses. The time span 0 means data of
    // any age, and with no callback the end of the clearing is not reported.
    if (WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(web))
      webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  });
}

Result<json> open_address(App& app, BrowserPtr b, const PageCaller& caller, const json& args) {
  // Only the JSON value true asks for a new tab; 1, "true" or a missing key load the address in
  // the calling tab.
  const bool newtab = args.is_object() && args.contains("newtab") && args["newtab"] == json(true);
  const InputOutcome r = resolve_input(*b, arg_text(args, "url"));
  App* handle = &app;
  // Refused input gets the same null answer as a successful open, so the page can't tell them
  // apart by the answer.
  if (r.kind == InputOutcome::Kind::Refused) return json(nullptr);
  if (r.kind == InputOutcome::Kind::External) {
    // An address for another application goes to a confirmation on the main thread and is never
    // loaded in the tab from here.
    platform::post_to_main([handle, address = r.address] { confirm_external_open(*handle, address); });
    return json(nullptr);
  }
  auto u = url::parse(r.address);
  if (!u) return err(u.error());
  const bool internal = internal_page_name(*u).has_value();
  // What the user opens through the browser's own pages is the user's
  // gesture: a local file becomes the tab's file, a document a document.
  std::optional<std::string> path;
  if (u->scheme == "file") path = path_of_file_url(u->href());
  // Everything is captured by value because this function returns before the task runs. The
  // address is the parsed URL written out again, not the text as typed.
  platform::post_to_main([handle, b, caller, address = u->href(), newtab, internal, path] {
    if (newtab) {
      open_tab_for_user(*handle, caller.window, address, true);
      return;
    }
    // The grant is stored under the tab before load_url, so it is already in place when the
    // navigation to the internal page starts.
    if (internal)
      with_lock(b->page_grants, [&](std::map<std::string, std::string>& g) { g[caller.tab] = address; });
    // The tab can close between the post and this point.
    if (!handle->has_view(caller.tab)) return;
    // A file address never reaches load_url below: it is opened by its path, and one that gave no
    // path does nothing.
    if (address.starts_with("file:")) {
      if (path) open_path_when_ready(*handle, *path, caller.tab);
      return;
    }
    // The load is noted and the polling started before the view is told to load, so both are ready
    // for its first progress.
    begin_tab_load(*b, caller.tab, address);
    start_progress_poll(*handle, caller.tab);
    handle->load_url(caller.tab, address);
  });
  return json(nullptr);
}

Result<json> page_source(const std::shared_ptr<AnswerSlot>& later, const json& args) {
  const std::string address = arg_text(args, "url");
  if (!address.starts_with("http")) return err("bad url");
  auto client = http_client();
  if (!client) return err(client.error());
  // The fetch runs after this function has returned; the shared pointer held by the task keeps the
  // client alive until then.
  auto shared = std::make_shared<HttpClient>(std::move(*client));
  return answer_from<json>(later, spawn_browser_fetch, [shared, address]() -> Result<json> {
    auto text = fetch_page_source(*shared, address);
    if (!text) return err(text.error());
    return json{{"text", *text}};
  });
}

Result<json> newtab_content_answer(App& app, const std::shared_ptr<AnswerSlot>& later, bool is_private) {
  // Read before the fetch starts, so the answer reflects the settings at the time of the request
  // even if they change meanwhile.
  const Settings settings = current_settings(app);
  return answer_from<json>(later, spawn_browser_fetch, [is_private, settings]() -> Result<json> {
    auto content = fetch_newtab_content(VB_SERVICE_ORIGIN);
    return newtab_answer(is_private, settings, content.hero, content.today, VB_SERVICE_ORIGIN);
  });
}

// Asks the user for a bookmark file on the main thread; `then` gets the
// path, or nothing when cancelled, on the main thread.
void choose_bookmark_file(App& app, const std::string& window,
                          std::function<void(std::optional<std::string>)> then) {
  platform::post_to_main([then = std::move(then), window, handle = &app] {
    platform::FileChooser chooser;
    chooser.mode = platform::FileChooser::Mode::Open;
    // The window may have closed since the request; the dialog then opens without a parent.
    chooser.parent = handle->has_window(window) ? window : "";
    chooser.filters = {{"Bookmarks", {"*.html", "*.htm"}}};
    platform::choose_files(chooser, [then](std::optional<std::vector<std::string>> paths) {
      // Just one absolute path counts as a choice. No answer, two files, an empty string or a
      // relative "marks.html" are all treated as cancelled. The size test comes first, so the
      // element reads are in range.
      if (!paths || paths->size() != 1 || (*paths)[0].empty() || (*paths)[0][0] != '/')
        then(std::nullopt);
      else
        then((*paths)[0]);
    });
  });
}

// Merges what an import brought and opens its tabs; on the blocking pool.
Result<json> finish_import(App& app, BrowserPtr b, bool open_tabs, const Result<ImportBatch>& data) {
  // A failed read returns before anything is merged, opened or pushed.
  if (!data) return err(data.error());
  json summary = merge_import_records(*b, *data);
  if (open_tabs && !data->tabs.empty()) {
    App* handle = &app;
    platform::post_to_main([handle, tabs = data->tabs] { open_imported_tabs(*handle, tabs); });
  }
  // Pushed after the merge, so the windows are sent the lists with the imported records in them.
  post_push_all(app);
  return summary;
}

// The import reads other browsers' files on the blocking pool; the command
// answers when it is done, and no worker waits for the user's choice of a
// bookmark file meanwhile.
Result<json> run_import(App& app, const std::shared_ptr<AnswerSlot>& later, BrowserPtr b,
                        const PageCaller& caller, const json& args) {
  // Tabs are opened unless the page sends exactly {"tabs": false}; a missing key, null or 0 leaves
  // this on.
  const bool open_tabs = !(args.is_object() && args.contains("tabs") && args["tabs"] == json(false));
  const std::string id = arg_text(args, "id");
  // The tasks below keep a reference to the hooks, not a copy, so the hooks object must outlive
  // each running import.
  const auto& hooks = browser_app_hooks();
  App* handle = &app;
  if (id == "html") {
    // The answer is given through `finish`, on one of two paths: at once when the user cancels, or
    // from the pool when the import ends.
    return answer_when_done<json>(
        later, [handle, b, open_tabs, &hooks, window = caller.window](Finish<json> finish) {
          choose_bookmark_file(*handle, window,
                               [handle, b, open_tabs, &hooks, finish](std::optional<std::string> path) {
                                 if (!path) {
                                   // Cancelling is a normal answer, not an error, so the page can
                                   // tell it from a failed import.
                                   finish(json{{"cancelled", true}});
                                   return;
                                 }
                                 // The chooser calls back on the main thread; reading and merging
                                 // the file there would hold up the windows.
                                 platform::spawn_blocking([handle, b, open_tabs, &hooks, finish, p = *path] {
                                   finish(result_of<json>([&]() -> Result<json> {
                                     // This error stands unless the hook is set and replaces it.
                                     Result<ImportBatch> data = err("import is not available in this build");
                                     if (hooks.import_bookmarks_html) data = hooks.import_bookmarks_html(p);
                                     return finish_import(*handle, b, open_tabs, data);
                                   }));
                                 });
                               });
        });
  }
  return answer_from<json>(later, platform::spawn_blocking,
                           [handle, b, open_tabs, &hooks, id]() -> Result<json> {
                             Result<ImportBatch> data = err("import is not available in this build");
                             if (hooks.import_browser) data = hooks.import_browser(id);
                             return finish_import(*handle, b, open_tabs, data);
                           });
}

Result<json> run_op(App& app, const std::shared_ptr<AnswerSlot>& later, BrowserPtr b,
                    const PageCaller& caller, const std::string& op, const json& args) {
  App* handle = &app;
  if (op == "settings")
    return settings_answer(*b, caller.is_private, page_lists_version(),
                           remembered_default_browser().answer(
                               [](std::function<void()> f) { platform::spawn_blocking(std::move(f)); }));
  if (op == "set") {
    json changes = args;
    // A private window can't change the stored language, but its other changes go through:
    // {"language": "de", "suggest": false} becomes {"suggest": false}. set_lang below keeps the
    // same rule.
    if (caller.is_private && changes.is_object()) changes.erase("language");
    platform::post_to_main([handle, changes] { update_settings(*handle, changes); });
    return json(nullptr);
  }
  if (op == "set_lang") {
    if (caller.is_private) return json{{"stored", false}};
    platform::post_to_main(
        [handle, lang = arg_text(args, "lang")] { update_settings(*handle, json{{"language", lang}}); });
    // Sent once the update is queued, before it has run.
    return json{{"stored", true}};
  }
  if (op == "sites") return sites_answer(*b);
  if (op == "site_set") {
    platform::post_to_main([handle, args] { update_site(*handle, args); });
    return json(nullptr);
  }
  if (op == "clear_data") {
    const std::string what = arg_text(args, "what");
    // "all" passes each of the three tests, while an unknown value passes none and still answers
    // null.
    if (what == "history" || what == "all") clear_lists(*b, "history");
    if (what == "cookies" || what == "all") clear_website_data(app, caller.tab);
    if (what == "downloads" || what == "all") clear_lists(*b, "downloads");
    return json(nullptr);
  }
  if (op == "history") return history_search(*b, args);
  if (op == "history_clear") {
    history_clear(*b, args);
    return json(nullptr);
  }
  if (op == "history_delete") {
    history_delete(*b, args);
    return json(nullptr);
  }
  if (op == "top_sites") return top_sites(*b);
  if (op == "newtab") return newtab_content_answer(app, later, caller.is_private);
  if (op == "open") return open_address(app, b, caller, args);
  if (op == "source") return page_source(later, args);
  if (op == "bookmarks") return bookmarks_answer(*b);
  if (op.starts_with("bookmark_")) {
    TreeChange r = change_bookmarks(*b, op, args);
    if (r.error) return err(*r.error);
    // A command that left the tree as it was causes no push.
    if (r.changed) post_push_all(app);
    return json(nullptr);
  }
  if (op == "downloads") return downloads_answer(*b);
  if (op == "download_open" || op == "download_reveal") {
    if (auto path = existing_download_path(*b, arg_text(args, "id"))) {
      const bool reveal = op == "download_reveal";
      platform::post_to_main([path = *path, reveal] {
        if (reveal) {
          std::error_code ec;
          // Symbolic links are resolved, so the file manager shows the real file; if that fails,
          // the stored path is used.
          const auto canonical = std::filesystem::canonical(path, ec);
          (void)platform::reveal_path(ec ? path : canonical.string());
        } else if (auto uri = file_url_of_path(path); uri.starts_with("file:")) {
          (void)platform::open_uri(uri);
        }
      });
    }
    return json(nullptr);
  }
  if (op == "download_remove") {
    remove_download_record(*b, arg_text(args, "id"));
    return json(nullptr);
  }
  if (op == "download_retry") {
    auto d = find_download(*b, arg_text(args, "id"));
    bool started = false;
    if (d && may_retry(*d)) {
      if (auto& retry = browser_app_hooks().retry_download) {
        // Unlike the posted work above, this blocks the calling thread for the main thread's
        // result, for ten seconds at most. Without a result in that time the page is told that
        // nothing started.
        auto answer = platform::call_on_main<bool>([handle, id = d->id, &retry] { return retry(*handle, id); },
                                                   std::chrono::seconds(10));
        started = answer.value_or(false);
      }
    }
    return json{{"started", started}};
  }
  if (op == "import_sources") {
    if (auto& f = browser_app_hooks().import_sources) return f();
    return json::array();
  }
  if (op == "import") return run_import(app, later, b, caller, args);
  if (op == "set_default_browser") {
    set_default_browser();
    remembered_default_browser().ask_now();  // the page asks again soon after
    return json(nullptr);
  }
  // Reached by an operation that page_may_call let through but no branch above handles.
  return err("forbidden");
}

}  // namespace

Result<PageCaller> check_page_caller(Browser& b, const Caller& caller) {
  auto page = page_of_caller(caller.webview_label, caller.url);
  if (!page) return err(page.error());
  auto window = window_label_of_tab(caller.webview_label);
  if (!window) return err("forbidden");
  const bool is_private = with_lock(b.windows, [&](Windows& ws) {
    auto it = ws.find(*window);
    // A window no longer in the map counts as private, the stricter case: its page can't change
    // the language.
    return it == ws.end() || it->second.is_private;
  });
  return PageCaller{caller.webview_label, *page, *window, is_private};
}

Result<json> browser_page_command(App& app, const Caller& caller, const BrowserOpArgs& a) {
  BrowserPtr b = browser_state(app);
  auto who = check_page_caller(*b, caller);
  if (!who) return err(who.error());
  // The permission depends on the page found from the caller's label and URL, not on anything in
  // the arguments.
  if (!page_may_call(who->page, a.op)) return err("forbidden");
  // Absent arguments become JSON null, which is why the operations test is_object before looking
  // up a key.
  return run_op(app, caller.answer_slot, std::move(b), *who, a.op, a.args.value_or(json(nullptr)));
}

// Pushes to the windows directly instead of posting, so run_op queues the whole call on the main
// thread.
void update_settings(App& app, const json& args) {
  BrowserPtr b = browser_state(app);
  const std::uint64_t now = b->clock_ms();
  // Only the change itself happens under the lock; the hooks, the save and the push work from the
  // outcome after it is released.
  const SettingsOutcome out = with_lock(b->settings, [&](Settings& s) { return apply_settings_changes(s, args, now); });
  const auto& hooks = browser_app_hooks();
  if (out.language && hooks.set_lang_cookie) hooks.set_lang_cookie(app, *out.language);
  if (out.enable_login && hooks.enable_start_at_login) hooks.enable_start_at_login(app);
  platform::spawn_blocking([b] { save_in_order(*b, save_browser_settings); });
  // Every window shows the settings: its bookmarks bar, language and search.
  push_state_all(app);
}

void update_site(App& app, const json& args) {
  BrowserPtr b = browser_state(app);
  auto site = with_lock(b->sites, [&](SiteMap& sites) { return apply_site_changes(sites, args); });
  // Without a site from the changes there is nothing to save or reload.
  if (!site) return;
  platform::spawn_blocking([b] { save_in_order(*b, save_sites); });
  // Reloading is the default: only an explicit false skips it, and the change is already queued
  // for saving by then.
  if (args.contains("reload") && args["reload"] == json(false)) return;
  // The snapshot names tabs; a tab whose page is on the site shows the
  // change only once reloaded.
  for (const auto& [tab, is_private] : browser_windows(*b))
    if (site_of_url(tab_url(*b, tab).value_or("")) == *site) reload_tab(app, *b, tab);
}

void install_page_command(App& app) {
  App* handle = &app;
  // The stored handler keeps the App's address, so the App must live as long as page commands can
  // arrive.
  command_bodies().browser_page = [handle](const Caller& caller, const BrowserOpArgs& a) {
    return browser_page_command(*handle, caller, a);
  };
}

}  // namespace vb::browser
