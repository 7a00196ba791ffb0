// A page's call before any body runs: the permission table (command,
// window and web view labels, page address), the command's recognition, its
// arguments and caller check, for any address and label a page may bring.
// Input: command, window label, web view label and page address a line
// each, then the arguments (JSON, or raw bytes when they are not JSON).
// A call the table admits names a command and a grant whose window or web
// view pattern and page context fit; every recognised call is
// answered exactly once; a body runs only after its caller check passed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/json_strict.h"
#include "shell/dispatcher.h"
#include "shell/dispatcher_checks.h"
#include "shell/permissions.h"

namespace vb {
namespace {

bool g_body_ran = false;

// Every body notes that it ran; async work runs at once on this thread.
bool install_bodies() {
  CommandBodies& b = command_bodies();
#define VB_FUZZ_BODY(name, args, run, check, granted)                                \
  b.name = [](const Caller&, const args&) -> Result<AnswerOf<Command::name>::type> { \
    g_body_ran = true;                                                               \
    return AnswerOf<Command::name>::type();                                          \
  };
  VB_PAGE_COMMANDS(VB_FUZZ_BODY)
#undef VB_FUZZ_BODY
  set_async_runner([](std::function<void()> work) { work(); });
  return true;
}

Status expected_check(Command c, const std::string& url, const std::string& label) {
  switch (commands::row(c).check) {
    case commands::CallerCheck::AppOrigin:
      return require_app_origin(url);
    case commands::CallerCheck::QuickLabel:
      return require_caller_label(url, label, "quick");
    case commands::CallerCheck::MainLabel:
      return require_caller_label(url, label, "main");
    case commands::CallerCheck::Any:
      break;
  }
  return {};
}

}  // namespace
}  // namespace vb

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  static const bool ready = vb::install_bodies();
  (void)ready;
  const auto parts = vb::fuzz::split(vb::fuzz::as_text(data, size), "\n", 5);
  const std::string command(parts[0]);
  const std::string window(parts.size() > 1 ? parts[1] : std::string_view());
  const std::string webview(parts.size() > 2 ? parts[2] : std::string_view());
  const std::string url(parts.size() > 3 ? parts[3] : std::string_view());
  const std::string_view args = parts.size() > 4 ? parts[4] : std::string_view();

  const auto found = vb::find_command(command);
  const bool allowed = vb::command_allowed(command, window, webview, url);
  if (allowed && !found) fail("a name outside the table admitted", command);
  if (allowed) {
    bool granted = false;
    for (const auto& g : vb::perm::grants_for(command)) {
      bool window_ok = false, webview_ok = false;
      for (auto p : g.window_patterns) window_ok = window_ok || vb::perm::label_matches(p, window);
      for (auto p : g.webview_patterns) webview_ok = webview_ok || vb::perm::label_matches(p, webview);
      granted = granted || ((window_ok || webview_ok) && vb::perm::url_in_context(g.context, url));
    }
    if (!granted) fail("admitted by no grant", command);
  }
  // A pattern without a wildcard matches only itself.
  if (window.find('*') == std::string::npos &&
      vb::perm::label_matches(window, webview) != (window == webview))
    fail("a plain pattern matched another label", window);
  if (vb::require_caller_label(url, webview, "main") && (!vb::require_app_origin(url) || webview != "main"))
    fail("a caller label check weaker than the origin check");

  vb::ipc::Payload payload = vb::ipc::Bytes(std::vector<std::uint8_t>(args.begin(), args.end()));
  if (vb::fuzz::json_nesting(args) <= vb::fuzz::kMaxBuiltNesting)
    if (auto parsed = vb::parse_json_strict(args)) payload = std::move(*parsed);
  int answers = 0;
  vb::ipc::Invocation inv{
      command, std::move(payload), {}, webview, window, url, vb::ipc::Reply([&answers](bool, std::string) {
        ++answers;
      })};
  vb::g_body_ran = false;
  if (vb::invoke_handler(inv) != found.has_value()) fail("recognised unlike find_command", command);
  if (found && answers != 1) fail("a call not answered once", command);
  if (vb::g_body_ran && !vb::expected_check(*found, url, webview))
    fail("a body ran past its caller check", command);
  return 0;
}
