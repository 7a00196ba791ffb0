#pragma once
// The seam between the command dispatcher and the command bodies, which live
// with the features they serve. A feature plugs its body in during start-up,
// before the event loop runs and before any page can call:
//
//   vb::command_bodies().set_badge_count =
//       [](const vb::Caller& caller, const vb::SetBadgeCountArgs& a) -> vb::Result<vb::json> {...};
//
// By the time a body runs, the dispatcher has extracted its arguments and
// passed the caller check that the command table names for it
// (`require_app_origin` or `require_caller_label`); bodies add their own
// checks (document handles) themselves. A body answers a JSON value (null
// when it has none) or an error text. Sync bodies run on the main thread;
// async bodies run on a worker of the task runner and may block there.
// A command whose body is not plugged in answers an error, never success.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ipc.h"
#include "platform/result.h"

namespace vb {

using json = nlohmann::json;

// The implicit inputs of every command: who called, from which page.
struct Caller {
  std::string webview_label;
  std::string window_label;
  std::string url;  // the calling web view's current page
};

struct NoArgs {};

// `browser_chrome`, `browser_page`
struct BrowserOpArgs {
  std::string op;
  std::optional<json> args;
};
// `doc_ai`
struct DocAiArgs {
  std::string handle;
  std::string path;
  std::optional<json> body;
};
// `doc_cache`, `doc_export_data`, `doc_write_back`: the whole request.
struct RawRequest {
  std::map<std::string, std::string> headers;  // names in lower case
  ipc::Payload payload;
};
// `doc_info`, `doc_read_local`, `doc_session`, `doc_show_main`
struct HandleArgs {
  std::string handle;
};
// `doc_command`
struct DocCommandArgs {
  std::string handle;
  std::string action;
};
// `doc_export_failed`
struct DocExportFailedArgs {
  std::string handle;
  std::uint32_t req = 0;
  std::string error;
};
// `doc_linked`
struct DocLinkedArgs {
  std::string handle;
  std::string id;
  std::uint64_t version = 0;
};
// `doc_saved`
struct DocSavedArgs {
  std::string handle;
  std::uint32_t req = 0;
  bool ok = false;
  std::optional<std::string> error;
};
// `doc_state`
struct DocStateArgs {
  std::string handle;
  std::optional<bool> online;
  std::optional<bool> modified;
  std::optional<bool> loaded;
  std::optional<std::uint64_t> version;
  std::optional<bool> can_write;
  std::optional<std::string> name;
};
// `engine_action`
struct EngineActionArgs {
  std::string action;
};
// `notify_native`
struct NotifyNativeArgs {
  std::uint32_t id = 0;
  std::string title;
  std::string body;
  std::optional<std::string> tag;
};
// `open_browser`
struct OpenBrowserArgs {
  std::optional<bool> private_window;  // key "private"
  std::optional<std::string> url;
};
// `open_document`
struct OpenDocumentArgs {
  std::string kind;
  std::string id;
  std::string name;
};
// `open_external`
struct OpenExternalArgs {
  std::string url;
};
// `open_in_main`
struct OpenInMainArgs {
  std::string path;
};
// `report_lumo_number`
struct ReportLumoNumberArgs {
  std::string display;
};
// `secure_delete`, `secure_get`
struct SecureKeyArgs {
  std::string key;
};
// `secure_set`
struct SecureSetArgs {
  std::string key;
  std::string value;
};
// `set_badge_count`
struct SetBadgeCountArgs {
  std::uint32_t count = 0;
};
// `set_badge_part`
struct SetBadgePartArgs {
  std::string source;
  std::uint32_t count = 0;
};
// `tabs_activate`, `tabs_close`, `windows_focus`
struct IdArgs {
  std::string id;
};

// Answers are `json` values, whose object members reach the page in
// ascending key order. A record with a declared member order answers an
// `ordered_json`, which keeps the order the body built it in.
using ordered_json = nlohmann::ordered_json;
template <class Args, class Value = json>
using CommandBody = std::function<Result<Value>(const Caller&, const Args&)>;

struct CommandBodies {
  CommandBody<BrowserOpArgs> browser_chrome;
  CommandBody<BrowserOpArgs> browser_page;
  CommandBody<NoArgs, ordered_json> desktop_info;
  CommandBody<DocAiArgs> doc_ai;
  CommandBody<RawRequest> doc_cache;
  CommandBody<DocCommandArgs> doc_command;
  CommandBody<RawRequest> doc_export_data;
  CommandBody<DocExportFailedArgs> doc_export_failed;
  CommandBody<HandleArgs> doc_info;
  CommandBody<DocLinkedArgs> doc_linked;
  CommandBody<HandleArgs> doc_read_local;
  CommandBody<DocSavedArgs> doc_saved;
  CommandBody<HandleArgs> doc_session;
  CommandBody<HandleArgs> doc_show_main;
  CommandBody<DocStateArgs> doc_state;
  CommandBody<RawRequest> doc_write_back;
  CommandBody<EngineActionArgs> engine_action;
  CommandBody<NoArgs> engine_status;
  CommandBody<NoArgs> hide_quick;
  CommandBody<NotifyNativeArgs> notify_native;
  CommandBody<OpenBrowserArgs> open_browser;
  CommandBody<OpenDocumentArgs> open_document;
  CommandBody<OpenExternalArgs> open_external;
  CommandBody<OpenInMainArgs> open_in_main;
  CommandBody<NoArgs> print_page;
  CommandBody<ReportLumoNumberArgs> report_lumo_number;
  CommandBody<SecureKeyArgs> secure_delete;
  CommandBody<SecureKeyArgs> secure_get;
  CommandBody<SecureSetArgs> secure_set;
  CommandBody<SetBadgeCountArgs> set_badge_count;
  CommandBody<SetBadgePartArgs> set_badge_part;
  CommandBody<IdArgs> tabs_activate;
  CommandBody<IdArgs> tabs_close;
  CommandBody<NoArgs> tabs_new;
  CommandBody<NoArgs> tabs_state;
  CommandBody<IdArgs> windows_focus;
  CommandBody<NoArgs> windows_list;
};

// The bodies the dispatcher calls. Filled in during start-up only: the
// dispatcher reads it without a lock.
CommandBodies& command_bodies();

// Runs an async command's work on the task runtime. Set once during
// start-up; until it is set, async commands answer "not ready".
using TaskRunner = std::function<void(std::function<void()>)>;
void set_async_runner(TaskRunner runner);

}  // namespace vb
