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
// async bodies run on a worker of the task runner. An async body whose work
// waits (the network, the disk, the user) hands it on with
// `answer_from`/`answer_when_done` (shell/later_answer.h) rather than
// holding that worker.
// A command whose body is not plugged in answers an error, never success.
//
// Each argument struct reads itself from the call (`read`), in member order:
// the reader keeps the first failure, which is the one the page sees.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ipc.h"
#include "platform/result.h"
#include "shell/command_table.h"
#include "shell/dispatcher_args.h"
#include "shell/later_answer.h"

namespace vb {

using json = nlohmann::json;

// The implicit inputs of every command: who called, from which page.
struct Caller {
  std::string webview_label;
  std::string window_label;
  std::string url;  // the calling web view's current page
  // The invocation's answer, for a body that answers later; none when the
  // body is called without the dispatcher.
  std::shared_ptr<AnswerSlot> answer_slot = nullptr;
};

struct NoArgs {
  static NoArgs read(ArgReader&, const ipc::Invocation&) { return {}; }
};

// `browser_chrome`, `browser_page`
struct BrowserOpArgs {
  std::string op;
  std::optional<json> args;
  static BrowserOpArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.text("op"), r.optional_json("args")};
  }
};
// `doc_ai`
struct DocAiArgs {
  std::string handle;
  std::string path;
  std::optional<json> body;
  static DocAiArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.text("handle"), r.text("path"), r.optional_json("body")};
  }
};
// `doc_cache`, `doc_export_data`, `doc_write_back`: the whole request.
struct RawRequest {
  std::map<std::string, std::string> headers;  // names in lower case
  ipc::Payload payload;
  static RawRequest read(ArgReader&, const ipc::Invocation& inv) { return {inv.headers, inv.payload}; }
};
// `doc_info`, `doc_read_local`, `doc_session`, `doc_show_main`
struct HandleArgs {
  std::string handle;
  static HandleArgs read(ArgReader& r, const ipc::Invocation&) { return {r.text("handle")}; }
};
// `doc_command`
struct DocCommandArgs {
  std::string handle;
  std::string action;
  static DocCommandArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.text("handle"), r.text("action")};
  }
};
// `doc_export_failed`
struct DocExportFailedArgs {
  std::string handle;
  std::uint32_t req = 0;
  std::string error;
  static DocExportFailedArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.text("handle"), r.u32("req"), r.text("error")};
  }
};
// `doc_linked`
struct DocLinkedArgs {
  std::string handle;
  std::string id;
  std::uint64_t version = 0;
  static DocLinkedArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.text("handle"), r.text("id"), r.u64("version")};
  }
};
// `doc_saved`
struct DocSavedArgs {
  std::string handle;
  std::uint32_t req = 0;
  bool ok = false;
  std::optional<std::string> error;
  static DocSavedArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.text("handle"), r.u32("req"), r.boolean("ok"), r.optional_text("error")};
  }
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
  static DocStateArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.text("handle"),           r.optional_boolean("online"),
            r.optional_boolean("modified"), r.optional_boolean("loaded"),
            r.optional_u64("version"),  r.optional_boolean("can_write"),
            r.optional_text("name")};
  }
};
// `engine_action`
struct EngineActionArgs {
  std::string action;
  static EngineActionArgs read(ArgReader& r, const ipc::Invocation&) { return {r.text("action")}; }
};
// `notify_native`
struct NotifyNativeArgs {
  std::uint32_t id = 0;
  std::string title;
  std::string body;
  std::optional<std::string> tag;
  static NotifyNativeArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.u32("id"), r.text("title"), r.text("body"), r.optional_text("tag")};
  }
};
// `open_browser`
struct OpenBrowserArgs {
  std::optional<bool> private_window;  // key "private"
  std::optional<std::string> url;
  static OpenBrowserArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.optional_boolean("private"), r.optional_text("url")};
  }
};
// `open_document`
struct OpenDocumentArgs {
  std::string kind;
  std::string id;
  std::string name;
  static OpenDocumentArgs read(ArgReader& r, const ipc::Invocation&) {
    return {r.text("kind"), r.text("id"), r.text("name")};
  }
};
// `open_external`
struct OpenExternalArgs {
  std::string url;
  static OpenExternalArgs read(ArgReader& r, const ipc::Invocation&) { return {r.text("url")}; }
};
// `open_in_main`
struct OpenInMainArgs {
  std::string path;
  static OpenInMainArgs read(ArgReader& r, const ipc::Invocation&) { return {r.text("path")}; }
};
// `report_lumo_number`
struct ReportLumoNumberArgs {
  std::string display;
  static ReportLumoNumberArgs read(ArgReader& r, const ipc::Invocation&) { return {r.text("display")}; }
};
// `secure_delete`, `secure_get`
struct SecureKeyArgs {
  std::string key;
  static SecureKeyArgs read(ArgReader& r, const ipc::Invocation&) { return {r.text("key")}; }
};
// `secure_set`
struct SecureSetArgs {
  std::string key;
  std::string value;
  static SecureSetArgs read(ArgReader& r, const ipc::Invocation&) { return {r.text("key"), r.text("value")}; }
};
// `set_badge_count`
struct SetBadgeCountArgs {
  std::uint32_t count = 0;
  static SetBadgeCountArgs read(ArgReader& r, const ipc::Invocation&) { return {r.u32("count")}; }
};
// `set_badge_part`
struct SetBadgePartArgs {
  std::string source;
  std::uint32_t count = 0;
  static SetBadgePartArgs read(ArgReader& r, const ipc::Invocation&) { return {r.text("source"), r.u32("count")}; }
};
// `tabs_activate`, `tabs_close`, `windows_focus`
struct IdArgs {
  std::string id;
  static IdArgs read(ArgReader& r, const ipc::Invocation&) { return {r.text("id")}; }
};

// Answers are `json` values, whose object members reach the page in
// ascending key order. A record with a declared member order answers an
// `ordered_json`, which keeps the order the body built it in.
using ordered_json = nlohmann::ordered_json;
template <class Args, class Value = json>
using CommandBody = std::function<Result<Value>(const Caller&, const Args&)>;

template <Command>
struct AnswerOf {
  using type = json;
};
template <>
struct AnswerOf<Command::desktop_info> {
  using type = ordered_json;
};
template <>
struct AnswerOf<Command::doc_info> {
  using type = ordered_json;
};
template <>
struct AnswerOf<Command::tabs_state> {
  using type = ordered_json;
};

struct CommandBodies {
#define VB_COMMAND_BODY(name, args, run, check, granted) CommandBody<args, AnswerOf<Command::name>::type> name;
  VB_PAGE_COMMANDS(VB_COMMAND_BODY)
#undef VB_COMMAND_BODY
};

// The bodies the dispatcher calls. Filled in during start-up only: the
// dispatcher reads it without a lock.
CommandBodies& command_bodies();

// Runs an async command's work on the task runtime. Set once during
// start-up; until it is set, async commands answer "not ready".
using TaskRunner = std::function<void(std::function<void()>)>;
void set_async_runner(TaskRunner runner);

}  // namespace vb
