#pragma once
// The one handler of every page command the permission table admitted:
// recognises the command, reads its arguments, runs the caller check the
// command needs and its body (on the calling main thread, or as a task for
// the async commands), and answers the page.

#include <cstdint>
#include <optional>
#include <string_view>

#include "main/dispatcher_bodies.h"
#include "platform/ipc.h"

namespace vb {

enum class Command : std::uint8_t {
  browser_chrome, browser_page, desktop_info, doc_ai, doc_cache, doc_command,
  doc_export_data, doc_export_failed, doc_info, doc_linked, doc_read_local, doc_saved,
  doc_session, doc_show_main, doc_state, doc_write_back, engine_action, engine_status,
  hide_quick, notify_native, open_browser, open_document, open_external, open_in_main,
  print_page, report_lumo_number, secure_delete, secure_get, secure_set, set_badge_count,
  set_badge_part, tabs_activate, tabs_close, tabs_new, tabs_state, windows_focus,
  windows_list,
};
inline constexpr int kCommandCount = 37;

// Exact, case-sensitive, whole-name recognition; allocates nothing.
std::optional<Command> find_command(std::string_view name);
std::string_view command_name(Command c);
bool is_async(Command c);

// True when the name is one of the program's commands: the invocation is
// then answered, now or later. False: nothing was answered, the framework
// answers "Command {} not found". An answered call's payload may have been
// taken (by the task of an async command, or by a raw-body command's body).
bool invoke_handler(ipc::Invocation& inv);

// The answer of a command whose body is not part of this build.
std::string unavailable_text(std::string_view command);

}  // namespace vb
