/*
 * Routes a page's call from its command name to the plugged-in body and sends back the result.
 * `invoke_handler` looks the name up, picks the body and an argument extractor, and hands both to
 * `dispatch`, which either calls `run_command` at once or queues it on the task runner.
 * `run_command` extracts the arguments, checks the caller, runs the body and answers. The bodies
 * and the runner are process-wide objects read without a lock, so both must be filled in before
 * the first call arrives.
 */
#include "main/dispatcher.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "main/dispatcher_args.h"
#include "main/dispatcher_checks.h"

namespace vb {
namespace {

// Indexed by the numeric value of `Command`, so the order must match the enum exactly:
// browser_chrome is 0, windows_list is 36. Swapping two names here would make `find_command`
// return the wrong command, or nothing when their lengths differ.
constexpr std::array<std::string_view, kCommandCount> kNames{
    "browser_chrome", "browser_page", "desktop_info", "doc_ai", "doc_cache", "doc_command",
    "doc_export_data", "doc_export_failed", "doc_info", "doc_linked", "doc_read_local",
    "doc_saved", "doc_session", "doc_show_main", "doc_state", "doc_write_back",
    "engine_action", "engine_status", "hide_quick", "notify_native", "open_browser",
    "open_document", "open_external", "open_in_main", "print_page", "report_lumo_number",
    "secure_delete", "secure_get", "secure_set", "set_badge_count", "set_badge_part",
    "tabs_activate", "tabs_close", "tabs_new", "tabs_state", "windows_focus", "windows_list",
};

constexpr std::size_t index_of(Command c) { return static_cast<std::size_t>(c); }

// Compares only the given candidates, so a name is found only if `find_command` lists its command
// under the right length.
std::optional<Command> pick(std::string_view name, std::initializer_list<Command> candidates) {
  for (auto c : candidates)
    if (kNames[index_of(c)] == name) return c;
  return std::nullopt;
}

// A function-local static is built on first use, so it does not depend on the initialization order
// of other globals. It holds an empty function until `set_async_runner` fills it.
TaskRunner& runner_slot() {
  static TaskRunner runner;
  return runner;
}

// The caller check that the command table assigns to each command; bodies
// never run before it.
Status caller_check(Command c, const Caller& caller) {
  switch (c) {
    case Command::desktop_info:
    case Command::open_external:
      return require_app_origin(caller.url);
    case Command::hide_quick:
    case Command::open_in_main:
      return require_caller_label(caller.url, caller.webview_label, "quick");
    case Command::notify_native:
    case Command::print_page:
    case Command::open_document:
    case Command::open_browser:
    case Command::set_badge_part:
    case Command::set_badge_count:
    case Command::report_lumo_number:
    case Command::secure_get:
    case Command::secure_set:
    case Command::secure_delete:
    case Command::windows_focus:
    case Command::windows_list:
      return require_caller_label(caller.url, caller.webview_label, "main");
    // Commands not listed above get a success status here, and their bodies run without a check at
    // this stage. A new command that needs an origin or label check has to be added to one of the
    // groups.
    default:
      return {};
  }
}

// Bodies answer a `json` (members in ascending key order) or, for records
// of a declared shape, an `ordered_json` that keeps the order they built.
template <class Value>
void answer(const ipc::Reply& reply, const Result<Value>& result) {
  // A template because bodies return either `json` or `ordered_json`; converting one to the other
  // here could lose the member order that a body built.
  if (!result) reply.reject(result.error());
  else reply.resolve(result.value());
}

// Arguments in table order, then the caller check, then the body.
template <class Args, class Value, class Extract>
void run_command(ipc::Invocation& inv, Command c, const CommandBody<Args, Value>& body,
                 const Extract& extract) {
  // The caller's identity is taken from the invocation, not from the payload, so arguments sent by
  // the page cannot change it.
  Caller caller{inv.webview_label, inv.window_label, inv.url};
  ArgReader reader(inv.command, inv.payload);
  Args args = extract(reader, inv);
  // Failure is tested once, after the whole struct has been filled, so `args` must not be used
  // before this point. A call with bad arguments gets the argument error even if the caller check
  // would also have refused it.
  if (reader.failed()) {
    inv.reply.reject(reader.error());
    return;
  }
  if (auto st = caller_check(c, caller); !st) {
    inv.reply.reject(st.error());
    return;
  }
  // Calling an empty `std::function` throws, so a command without a body is answered with an error
  // text. The test follows the caller check, so a refused caller sees the check's error instead.
  if (!body) {
    inv.reply.reject(unavailable_text(inv.command));
    return;
  }
  answer(inv.reply, body(caller, args));
}

// `Args` and `Value` are deduced from the body, so pairing it with an extractor that returns an
// unrelated argument struct does not compile.
template <class Args, class Value, class Extract>
void dispatch(ipc::Invocation& inv, Command c, const CommandBody<Args, Value>& body,
              Extract extract) {
  // Synchronous commands finish on the calling thread, using the original invocation and answering
  // before `invoke_handler` returns.
  if (!is_async(c)) {
    run_command(inv, c, body, extract);
    return;
  }
  const TaskRunner& runner = runner_slot();
  // Answered before any argument is read or the payload is moved, so the invocation is still whole
  // at this point.
  if (!runner) {
    inv.reply.reject("not ready");
    return;
  }
  // The task owns the call: the page may go away while it runs, and the
  // reply channel tolerates that. The payload moves over, as copying it here
  // would copy a whole document (or a deep value) on the main thread.
  auto task_inv = std::make_shared<ipc::Invocation>(ipc::Invocation{
      inv.command, std::move(inv.payload), inv.headers, inv.webview_label, inv.window_label, inv.url,
      inv.reply});
  // A moved-from value has unspecified content; a null JSON value gives later readers of `inv`
  // something definite.
  inv.payload = json();
  // The closure holds its own copies of the body and extractor and shares ownership of the
  // invocation, so nothing refers to this function's locals once it returns. The shared pointer
  // also keeps the closure cheap to copy, which `std::function` requires.
  runner([task_inv, c, body, extract] { run_command(*task_inv, c, body, extract); });
}

// Asks the reader for nothing, so members the page sent along are not looked at.
NoArgs no_args(ArgReader&, ipc::Invocation&) { return {}; }

// The body takes the payload itself: no copy of the bytes on the way.
RawRequest raw_request(ArgReader&, ipc::Invocation& inv) {
  // Only the payload is moved; the headers are copied. The three commands using this extractor are
  // async, so `inv` is the task's own invocation.
  return RawRequest{inv.headers, std::move(inv.payload)};
}

HandleArgs handle_args(ArgReader& r, ipc::Invocation&) { return {r.text("handle")}; }

IdArgs id_args(ArgReader& r, ipc::Invocation&) { return {r.text("id")}; }

SecureKeyArgs key_args(ArgReader& r, ipc::Invocation&) { return {r.text("key")}; }

BrowserOpArgs browser_op_args(ArgReader& r, ipc::Invocation&) {
  return {r.text("op"), r.optional_json("args")};
}

}  // namespace

std::optional<Command> find_command(std::string_view name) {
  using C = Command;
  // The length narrows the search before any text is compared: "tabs_new" has 8 characters and is
  // checked against doc_info and tabs_new only. A new command must go under its exact length, or
  // it will never be recognised.
  switch (name.size()) {
    case 6: return pick(name, {C::doc_ai});
    case 8: return pick(name, {C::doc_info, C::tabs_new});
    case 9: return pick(name, {C::doc_cache, C::doc_saved, C::doc_state});
    case 10:
      return pick(name, {C::doc_linked, C::hide_quick, C::print_page, C::secure_get,
                         C::secure_set, C::tabs_close, C::tabs_state});
    case 11: return pick(name, {C::doc_command, C::doc_session});
    case 12:
      return pick(name, {C::browser_page, C::desktop_info, C::open_browser, C::open_in_main,
                         C::windows_list});
    case 13:
      return pick(name, {C::doc_show_main, C::engine_action, C::engine_status, C::notify_native,
                         C::open_document, C::open_external, C::secure_delete, C::tabs_activate,
                         C::windows_focus});
    case 14:
      return pick(name, {C::browser_chrome, C::doc_read_local, C::doc_write_back,
                         C::set_badge_part});
    case 15: return pick(name, {C::doc_export_data, C::set_badge_count});
    case 17: return pick(name, {C::doc_export_failed});
    case 18: return pick(name, {C::report_lumo_number});
    default: return std::nullopt;
  }
}

// The view points into string literals, so it stays valid for the whole run.
std::string_view command_name(Command c) { return kNames[index_of(c)]; }

// Decides the thread a body runs on. A command missing from this list runs on the calling thread,
// where a slow body would hold up the caller.
bool is_async(Command c) {
  switch (c) {
    case Command::browser_chrome:
    case Command::browser_page:
    case Command::doc_ai:
    case Command::doc_cache:
    case Command::doc_export_data:
    case Command::doc_read_local:
    case Command::doc_session:
    case Command::doc_write_back:
    case Command::secure_delete:
    case Command::secure_get:
    case Command::secure_set:
      return true;
    default:
      return false;
  }
}

// For tabs_new this gives "command tabs_new is not available in this build".
std::string unavailable_text(std::string_view command) {
  return "command " + std::string(command) + " is not available in this build";
}

CommandBodies& command_bodies() {
  static CommandBodies bodies;
  return bodies;
}

// Replaces the stored function without synchronization, so it must not run while `dispatch` may be
// reading the slot.
void set_async_runner(TaskRunner runner) { runner_slot() = std::move(runner); }

bool invoke_handler(ipc::Invocation& inv) {
  auto found = find_command(inv.command);
  // The invocation is left untouched and unanswered, so the caller can still reply to it.
  if (!found) return false;
  const CommandBodies& b = command_bodies();
  using C = Command;
  using R = ArgReader;
  using I = ipc::Invocation;  // the lambdas take it as `I&`
  // There is no default case, so a compiler with switch warnings enabled can point out a command
  // that was added to the enum but not routed here.
  switch (*found) {
    case C::browser_chrome: dispatch(inv, *found, b.browser_chrome, browser_op_args); break;
    case C::browser_page: dispatch(inv, *found, b.browser_page, browser_op_args); break;
    case C::desktop_info: dispatch(inv, *found, b.desktop_info, no_args); break;
    case C::doc_ai:
      dispatch(inv, *found, b.doc_ai, [](R& r, I&) {
        return DocAiArgs{r.text("handle"), r.text("path"), r.optional_json("body")};
      });
      break;
    case C::doc_cache: dispatch(inv, *found, b.doc_cache, raw_request); break;
    case C::doc_command:
      dispatch(inv, *found, b.doc_command, [](R& r, I&) {
        return DocCommandArgs{r.text("handle"), r.text("action")};
      });
      break;
    case C::doc_export_data: dispatch(inv, *found, b.doc_export_data, raw_request); break;
    case C::doc_export_failed:
      dispatch(inv, *found, b.doc_export_failed, [](R& r, I&) {
        return DocExportFailedArgs{r.text("handle"), r.u32("req"), r.text("error")};
      });
      break;
    case C::doc_info: dispatch(inv, *found, b.doc_info, handle_args); break;
    case C::doc_linked:
      dispatch(inv, *found, b.doc_linked, [](R& r, I&) {
        return DocLinkedArgs{r.text("handle"), r.text("id"), r.u64("version")};
      });
      break;
    case C::doc_read_local: dispatch(inv, *found, b.doc_read_local, handle_args); break;
    case C::doc_saved:
      dispatch(inv, *found, b.doc_saved, [](R& r, I&) {
        return DocSavedArgs{r.text("handle"), r.u32("req"), r.boolean("ok"),
                            r.optional_text("error")};
      });
      break;
    case C::doc_session: dispatch(inv, *found, b.doc_session, handle_args); break;
    case C::doc_show_main: dispatch(inv, *found, b.doc_show_main, handle_args); break;
    case C::doc_state:
      dispatch(inv, *found, b.doc_state, [](R& r, I&) {
        // Braced initializers are evaluated left to right, so arguments are read in the order
        // written, which must also be the member order of the struct.
        return DocStateArgs{r.text("handle"),           r.optional_boolean("online"),
                            r.optional_boolean("modified"), r.optional_boolean("loaded"),
                            r.optional_u64("version"),  r.optional_boolean("can_write"),
                            r.optional_text("name")};
      });
      break;
    case C::doc_write_back: dispatch(inv, *found, b.doc_write_back, raw_request); break;
    case C::engine_action:
      dispatch(inv, *found, b.engine_action,
               [](R& r, I&) { return EngineActionArgs{r.text("action")}; });
      break;
    case C::engine_status: dispatch(inv, *found, b.engine_status, no_args); break;
    case C::hide_quick: dispatch(inv, *found, b.hide_quick, no_args); break;
    case C::notify_native:
      dispatch(inv, *found, b.notify_native, [](R& r, I&) {
        return NotifyNativeArgs{r.u32("id"), r.text("title"), r.text("body"),
                                r.optional_text("tag")};
      });
      break;
    case C::open_browser:
      dispatch(inv, *found, b.open_browser, [](R& r, I&) {
        // The page's key is "private", while the member is `private_window` because `private` is a
        // C++ keyword.
        return OpenBrowserArgs{r.optional_boolean("private"), r.optional_text("url")};
      });
      break;
    case C::open_document:
      dispatch(inv, *found, b.open_document, [](R& r, I&) {
        return OpenDocumentArgs{r.text("kind"), r.text("id"), r.text("name")};
      });
      break;
    case C::open_external:
      dispatch(inv, *found, b.open_external,
               [](R& r, I&) { return OpenExternalArgs{r.text("url")}; });
      break;
    case C::open_in_main:
      dispatch(inv, *found, b.open_in_main,
               [](R& r, I&) { return OpenInMainArgs{r.text("path")}; });
      break;
    case C::print_page: dispatch(inv, *found, b.print_page, no_args); break;
    case C::report_lumo_number:
      dispatch(inv, *found, b.report_lumo_number,
               [](R& r, I&) { return ReportLumoNumberArgs{r.text("display")}; });
      break;
    case C::secure_delete: dispatch(inv, *found, b.secure_delete, key_args); break;
    case C::secure_get: dispatch(inv, *found, b.secure_get, key_args); break;
    case C::secure_set:
      dispatch(inv, *found, b.secure_set, [](R& r, I&) {
        // Both members are strings filled by position, so swapping the two reads would still
        // compile and store the key as the value.
        return SecureSetArgs{r.text("key"), r.text("value")};
      });
      break;
    case C::set_badge_count:
      dispatch(inv, *found, b.set_badge_count,
               [](R& r, I&) { return SetBadgeCountArgs{r.u32("count")}; });
      break;
    case C::set_badge_part:
      dispatch(inv, *found, b.set_badge_part, [](R& r, I&) {
        return SetBadgePartArgs{r.text("source"), r.u32("count")};
      });
      break;
    case C::tabs_activate: dispatch(inv, *found, b.tabs_activate, id_args); break;
    case C::tabs_close: dispatch(inv, *found, b.tabs_close, id_args); break;
    case C::tabs_new: dispatch(inv, *found, b.tabs_new, no_args); break;
    case C::tabs_state: dispatch(inv, *found, b.tabs_state, no_args); break;
    case C::windows_focus: dispatch(inv, *found, b.windows_focus, id_args); break;
    case C::windows_list: dispatch(inv, *found, b.windows_list, no_args); break;
  }
  // True means the name was recognised, not that the command succeeded: a rejected call also ends
  // here, and an async one may still be waiting for its answer.
  return true;
}

}  // namespace vb
