#include "documents/doc_page_stopped.h"

#include <optional>
#include <unordered_map>

#include "common/log.h"
#include "documents/doc_closing.h"
#include "documents/doc_windows.h"
#include "documents/docs_state.h"
#include "platform/desktop_services.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;
using Windows = std::unordered_map<std::string, DocWindow>;

std::string quoted_name(const std::string& name) { return "\u201c" + name + "\u201d"; }

void answer_stopped(App& app, const std::string& label, std::optional<int> button) {
  if (!button) return;
  if (*button == 1) {
    // Through the close question: the edits the service holds may still
    // be saved, or thrown away only by the user's choice.
    request_close(app, label);
    return;
  }
  if (*button != 0 || !app.has_view(label)) return;
  const auto url = app.view_url(label);
  if (!url) return;
  // The page reports its state again once it has loaded.
  docs_of(app).windows.try_with([&](Windows& w) {
    if (auto it = w.find(label); it != w.end()) {
      it->second.loaded = false;
      it->second.modified = false;
    }
  });
  app.load_url(label, *url);
}

}  // namespace

void on_doc_page_stopped(App& app, const std::string& label) {
  Docs& docs = docs_of(app);
  struct Seen {
    std::string name;
    bool failed = false;
  };
  // Every save and export of the window ends here, as a failed one would:
  // nothing is left waiting for a page that will never answer.
  auto seen = docs.windows.try_with([&](Windows& w) -> std::optional<Seen> {
    auto it = w.find(label);
    if (it == w.end()) return std::nullopt;
    DocWindow& d = it->second;
    Seen s{d.name, !d.pending_saves.empty() || !d.pending_exports.empty()};
    d.pending_saves.clear();
    d.pending_exports.clear();
    if (d.closing) return std::nullopt;
    return s;
  });
  if (!seen || !*seen) return;
  const Seen& s = **seen;
  log_line("docs", "the page of " + quoted_name(s.name) + " stopped");
  // A quit waiting on one of those saves stops, as after any failed save.
  if (s.failed) docs.quitting = false;
  if (docs.exiting) return;
  platform::MessageDialog dialog;
  dialog.parent = doc_host_window(app, label).value_or("");
  dialog.kind = platform::MessageKind::Warning;
  dialog.title = "The document page stopped";
  dialog.text = s.failed
                    ? "The page of " + quoted_name(s.name) +
                          " stopped before it finished saving, so the document was not saved. Reload the "
                          "page to go on editing, or close the window."
                    : "The page of " + quoted_name(s.name) +
                          " stopped. Reload the page to go on editing, or close the window.";
  dialog.buttons = {"Reload", "Close"};
  App* a = &app;
  platform::show_message_dialog(dialog, [a, label](std::optional<int> button) {
    platform::post_to_main([a, label, button] { answer_stopped(*a, label, button); });
  });
}

}  // namespace vb::docs
