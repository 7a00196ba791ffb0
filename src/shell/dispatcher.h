#pragma once
// The one handler of every page command the permission table admitted:
// recognises the command, reads its arguments, runs the caller check the
// command needs and its body (on the calling main thread, or as a task for
// the async commands), and answers the page.

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/command_table.h"
#include "shell/dispatcher_bodies.h"
#include "platform/ipc.h"

namespace vb {

inline constexpr int kCommandCount = static_cast<int>(commands::kCount);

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
