#include "shell/dispatcher.h"

#include <memory>
#include <utility>

#include "shell/dispatcher_args.h"
#include "shell/dispatcher_checks.h"

namespace vb {
namespace {

TaskRunner& runner_slot() {
  static TaskRunner runner;
  return runner;
}

// The caller check that the command table assigns to each command; bodies
// never run before it.
Status caller_check(Command c, const Caller& caller) {
  switch (commands::row(c).check) {
    case commands::CallerCheck::AppOrigin:
      return require_app_origin(caller.url);
    case commands::CallerCheck::QuickLabel:
      return require_caller_label(caller.url, caller.webview_label, "quick");
    case commands::CallerCheck::MainLabel:
      return require_caller_label(caller.url, caller.webview_label, "main");
    case commands::CallerCheck::Any:
      break;
  }
  return {};
}

// Bodies answer a `json` (members in ascending key order) or, for records
// of a declared shape, an `ordered_json` that keeps the order they built.
// A value that cannot be written (text that is not UTF-8) is a failure, not
// a mangled success: the reply rejects it.
template <class Value>
void answer(const ipc::Reply& reply, const Result<Value>& result) {
  if (!result) reply.reject(result.error());
  else reply.resolve(result.value());
}

// Arguments in table order, then the caller check, then the body.
template <class Args, class Value, class Extract>
void run_command(const ipc::Invocation& inv, Command c, const CommandBody<Args, Value>& body,
                 const Extract& extract) {
  Caller caller{inv.webview_label, inv.window_label, inv.url, std::make_shared<AnswerSlot>(inv.reply)};
  ArgReader reader(inv.command, inv.payload);
  Args args = extract(reader, inv);
  if (reader.failed()) {
    inv.reply.reject(reader.error());
    return;
  }
  if (auto st = caller_check(c, caller); !st) {
    inv.reply.reject(st.error());
    return;
  }
  if (!body) {
    inv.reply.reject(unavailable_text(inv.command));
    return;
  }
  auto result = body(caller, args);
  // A body that handed its work on is answered by that work.
  if (caller.answer_slot->taken()) return;
  answer(inv.reply, result);
}

template <class Args, class Value, class Extract>
void dispatch(ipc::Invocation& inv, Command c, const CommandBody<Args, Value>& body, Extract extract) {
  if (!is_async(c)) {
    run_command(inv, c, body, extract);
    return;
  }
  const TaskRunner& runner = runner_slot();
  if (!runner) {
    inv.reply.reject("not ready");
    return;
  }
  // The task owns the call: the page may go away while it runs, and the
  // reply channel tolerates that. The payload moves over, as copying it here
  // would copy a deep value on the main thread.
  auto task_inv = std::make_shared<ipc::Invocation>(ipc::Invocation{
      inv.command, std::move(inv.payload), inv.headers, inv.webview_label, inv.window_label, inv.url, inv.reply});
  inv.payload = json();
  runner([task_inv, c, body, extract] { run_command(*task_inv, c, body, extract); });
}

}  // namespace

std::optional<Command> find_command(std::string_view name) {
  for (std::size_t i = 0; i < commands::kCount; ++i) {
    const std::string_view candidate = commands::kRows[i].name;
    if (candidate.size() == name.size() && candidate == name) return static_cast<Command>(i);
  }
  return std::nullopt;
}

std::string_view command_name(Command c) { return commands::row(c).name; }

bool is_async(Command c) { return commands::row(c).run == commands::Run::Async; }

std::string unavailable_text(std::string_view command) {
  return "command " + std::string(command) + " is not available in this build";
}

CommandBodies& command_bodies() {
  static CommandBodies bodies;
  return bodies;
}

void set_async_runner(TaskRunner runner) { runner_slot() = std::move(runner); }

bool invoke_handler(ipc::Invocation& inv) {
  auto found = find_command(inv.command);
  if (!found) return false;
  const CommandBodies& b = command_bodies();
  switch (*found) {
#define VB_COMMAND_CASE(name, args, run, check, granted) \
  case Command::name:                                   \
    dispatch(inv, *found, b.name, &args::read);         \
    break;
    VB_PAGE_COMMANDS(VB_COMMAND_CASE)
#undef VB_COMMAND_CASE
  }
  return true;
}

}  // namespace vb
