#pragma once
// The page commands of the program, one row each. The dispatcher (its enum,
// names, lookup, run mode, caller check and argument reading), the command
// bodies' slots and the permission table are all generated from these rows,
// so a new command is one row here, an argument struct in
// dispatcher_bodies.h when no existing one fits, and its body.
//
// Columns: the name pages call; the argument struct (it reads itself with
// its `read`); whether the body runs on the main thread (Sync) or on a task
// worker (Async); the caller check the dispatcher runs before the body; the
// capabilities of the permission table that grant it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vb {

#define VB_PAGE_COMMANDS(X)                                                                 \
  X(browser_chrome, BrowserOpArgs, Async, Any, kBrowserChrome)                              \
  X(browser_page, BrowserOpArgs, Async, Any, kBrowserPages)                                 \
  X(desktop_info, NoArgs, Sync, AppOrigin, kRemoteVelbora | kQuickWindow)                   \
  X(doc_ai, DocAiArgs, Async, Any, kDocWindow)                                              \
  X(doc_cache, RawRequest, Async, Any, kDocWindow)                                          \
  X(doc_command, DocCommandArgs, Sync, Any, kDocWindow)                                     \
  X(doc_export_data, RawRequest, Async, Any, kDocWindow)                                    \
  X(doc_export_failed, DocExportFailedArgs, Sync, Any, kDocWindow)                          \
  X(doc_info, HandleArgs, Sync, Any, kDocWindow)                                            \
  X(doc_linked, DocLinkedArgs, Sync, Any, kDocWindow)                                       \
  X(doc_read_local, HandleArgs, Async, Any, kDocWindow)                                     \
  X(doc_saved, DocSavedArgs, Sync, Any, kDocWindow)                                         \
  X(doc_session, HandleArgs, Async, Any, kDocWindow)                                        \
  X(doc_show_main, HandleArgs, Sync, Any, kDocWindow)                                       \
  X(doc_state, DocStateArgs, Sync, Any, kDocWindow)                                         \
  X(doc_write_back, RawRequest, Async, Any, kDocWindow)                                     \
  X(engine_action, EngineActionArgs, Sync, Any, kEnginePack)                                \
  X(engine_status, NoArgs, Sync, Any, kEnginePack)                                          \
  X(hide_quick, NoArgs, Sync, QuickLabel, kQuickWindow)                                     \
  X(notify_native, NotifyNativeArgs, Sync, MainLabel, kRemoteVelbora)                       \
  X(open_browser, OpenBrowserArgs, Sync, MainLabel, kRemoteVelbora)                         \
  X(open_document, OpenDocumentArgs, Sync, MainLabel, kRemoteVelbora)                       \
  X(open_external, OpenExternalArgs, Sync, AppOrigin, kRemoteVelbora | kQuickWindow | kDocWindow) \
  X(open_in_main, OpenInMainArgs, Sync, QuickLabel, kQuickWindow)                           \
  X(print_page, NoArgs, Sync, MainLabel, kRemoteVelbora)                                    \
  X(report_lumo_number, ReportLumoNumberArgs, Sync, MainLabel, kRemoteVelbora)              \
  X(secure_delete, SecureKeyArgs, Async, MainLabel, kRemoteVelbora)                         \
  X(secure_get, SecureKeyArgs, Async, MainLabel, kRemoteVelbora)                            \
  X(secure_set, SecureSetArgs, Async, MainLabel, kRemoteVelbora)                            \
  X(set_badge_count, SetBadgeCountArgs, Sync, MainLabel, kRemoteVelbora)                    \
  X(set_badge_part, SetBadgePartArgs, Sync, MainLabel, kRemoteVelbora)                      \
  X(tabs_activate, IdArgs, Sync, Any, kDocTabs)                                             \
  X(tabs_close, IdArgs, Sync, Any, kDocTabs)                                                \
  X(tabs_new, NoArgs, Sync, Any, kDocTabs)                                                  \
  X(tabs_state, NoArgs, Sync, Any, kDocTabs)                                                \
  X(windows_focus, IdArgs, Sync, MainLabel, kRemoteVelbora)                                 \
  X(windows_list, NoArgs, Sync, MainLabel, kRemoteVelbora)

enum class Command : std::uint8_t {
#define VB_COMMAND_ENUM(name, args, run, check, granted) name,
  VB_PAGE_COMMANDS(VB_COMMAND_ENUM)
#undef VB_COMMAND_ENUM
};

namespace commands {

enum class Run : std::uint8_t { Sync, Async };

// Who may call, checked after the arguments and before the body.
enum class CallerCheck : std::uint8_t {
  Any,         // the permission table alone decides
  AppOrigin,   // the service's web application
  MainLabel,   // the web application in the web view "main"
  QuickLabel,  // the web application in the web view "quick"
};

// The capabilities of the permission table, as bits of a row's grant set.
using Grants = std::uint32_t;
inline constexpr Grants kRemoteVelbora = 1u << 0;
inline constexpr Grants kQuickWindow = 1u << 1;
inline constexpr Grants kDocWindow = 1u << 2;
inline constexpr Grants kDocTabs = 1u << 3;
inline constexpr Grants kEnginePack = 1u << 4;
inline constexpr Grants kBrowserChrome = 1u << 5;
inline constexpr Grants kBrowserPages = 1u << 6;

struct Row {
  std::string_view name;
  Run run;
  CallerCheck check;
  Grants granted_by;
};

inline constexpr Row kRows[] = {
#define VB_COMMAND_ROW(name, args, run, check, granted) \
  Row{#name, Run::run, CallerCheck::check, granted},
    VB_PAGE_COMMANDS(VB_COMMAND_ROW)
#undef VB_COMMAND_ROW
};

inline constexpr std::size_t kCount = std::size(kRows);

constexpr const Row& row(Command c) { return kRows[static_cast<std::size_t>(c)]; }

// The names of the commands one capability grants, in table order.
template <Grants capability>
constexpr auto granted_names() {
  constexpr std::size_t n = [] {
    std::size_t count = 0;
    for (const auto& r : kRows) count += (r.granted_by & capability) ? 1 : 0;
    return count;
  }();
  std::array<std::string_view, n> names{};
  std::size_t i = 0;
  for (const auto& r : kRows)
    if (r.granted_by & capability) names[i++] = r.name;
  return names;
}

}  // namespace commands
}  // namespace vb
