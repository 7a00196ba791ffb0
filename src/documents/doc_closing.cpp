#include "documents/doc_closing.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "documents/close_rules.h"
#include "documents/doc_commands.h"
#include "documents/doc_saving.h"
#include "documents/doc_tabs.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "platform/desktop_services.h"
#include "platform/threads.h"

namespace vb::docs {
namespace {

using platform::App;
using Windows = std::unordered_map<std::string, DocWindow>;
using TabWindows = std::unordered_map<std::string, TabWindow>;

// How long a page may take to let go of its service link before its window
// goes anyway, and how long the pages get to do so when the program quits.
constexpr unsigned kReleaseWaitMs = 2500;
constexpr unsigned kQuitReleaseWaitMs = 1500;

const nlohmann::json kRelease = {{"op", "release"}};

void set_asking(Docs& docs, const std::string& label, bool asking) {
  docs.windows.try_with([&](Windows& w) {
    if (auto it = w.find(label); it != w.end()) it->second.asking = asking;
  });
}

void answer_question(App& app, const std::string& label, CloseQuestionKind kind, std::optional<int> button) {
  Docs& docs = docs_of(app);
  set_asking(docs, label, false);
  switch (close_answer(kind, button)) {
    case CloseAnswer::save:
      save_document(app, label, true);
      break;
    case CloseAnswer::save_as:
      show_save_dialog(app, label, false, true);
      break;
    case CloseAnswer::close:
      close_doc_window(app, label);
      break;
    case CloseAnswer::keep:
      docs.quitting = false;
      break;
  }
}

void drop_record_cleanup(App& app, const DocWindow& record) {
  const auto& s = docs_services();
  if (s.forget_handle_files) s.forget_handle_files(app, record.handle);
  if (record.holds_engine && s.engine_release) s.engine_release(app);
}

void remove_tab_view(App& app, const std::string& tab_window, const std::string& label) {
  if (app.has_view(label)) app.remove_view(label);
  struct After {
    std::optional<std::string> next;
    bool empty = false;
  };
  auto after = docs_of(app).tab_windows.try_with([&](TabWindows& t) -> std::optional<After> {
    auto it = t.find(tab_window);
    if (it == t.end()) return std::nullopt;
    After a;
    a.next = remove_tab(it->second, label);
    a.empty = it->second.tabs.empty();
    if (a.empty) t.erase(it);
    return a;
  });
  if (!after || !*after) return;
  if ((*after)->empty) {
    if (app.has_window(tab_window)) app.destroy(tab_window);
    return;
  }
  if ((*after)->next)
    show_doc_tab(app, tab_window, *(*after)->next);
  else
    render_doc_tabs(app, tab_window);
}

}  // namespace

bool on_doc_close_requested(App& app, const std::string& label) {
  // Every window's close comes here; only the documents' own are looked up.
  if (!label.starts_with("doctabs-") && !label.starts_with("doc-")) return false;
  Docs& docs = docs_of(app);
  if (label.starts_with("doctabs-")) {
    auto tabs = docs.tab_windows.try_with([&](TabWindows& t) -> std::vector<std::string> {
      auto it = t.find(label);
      return it == t.end() ? std::vector<std::string>{} : it->second.tabs;
    });
    if (!tabs || tabs->empty()) return false;
    for (const auto& tab : *tabs) request_close(app, tab);
    return true;
  }
  if (label.starts_with("doc-")) {
    auto closing = docs.windows.try_with([&](Windows& w) -> std::optional<bool> {
      auto it = w.find(label);
      if (it == w.end()) return std::nullopt;
      return it->second.closing;
    });
    // A second close of a window that is letting go of its document lets
    // the window go at once.
    if (!closing || !*closing || **closing) return false;
    request_close(app, label);
    return true;
  }
  return false;
}

void request_close(App& app, const std::string& label) {
  Docs& docs = docs_of(app);
  struct Seen {
    bool ask = false, asking = false;
    CloseQuestion question;
  };
  auto seen = docs.windows.try_with([&](Windows& w) -> std::optional<Seen> {
    auto it = w.find(label);
    if (it == w.end()) return std::nullopt;
    Seen s;
    s.asking = close_pending(it->second);
    s.ask = close_needs_question(it->second);
    if (s.ask && !s.asking) {
      s.question = close_question(it->second);
      it->second.asking = true;
    }
    return s;
  });
  if (!seen || !*seen) return;
  const Seen& s = **seen;
  if (s.asking) {
    // Its question is on screen: show the document again rather than ask
    // twice. (A save-then-close under way asks again: the page may never
    // answer it.)
    focus_doc_window(app, label);
    return;
  }
  if (!s.ask) {
    close_doc_window(app, label);
    return;
  }
  focus_doc_window(app, label);
  platform::MessageDialog dialog;
  dialog.parent = doc_host_window(app, label).value_or("");
  dialog.kind = platform::MessageKind::Warning;
  dialog.title = s.question.title;
  dialog.text = s.question.text;
  dialog.buttons = s.question.buttons;
  App* a = &app;
  const CloseQuestionKind kind = s.question.kind;
  platform::show_message_dialog(dialog, [a, label, kind](std::optional<int> button) {
    // Out of the dialog's own signal before windows start to go.
    platform::post_to_main([a, label, kind, button] { answer_question(*a, label, kind, button); });
  });
}

void close_doc_window(App& app, const std::string& label) {
  struct Seen {
    bool cloud = false, linked = false;
  };
  auto seen = docs_of(app).windows.try_with([&](Windows& w) -> std::optional<Seen> {
    auto it = w.find(label);
    if (it == w.end()) return std::nullopt;
    it->second.closing = true;
    return Seen{is_cloud_target(it->second.target), it->second.server_id.has_value()};
  });
  if (!seen || !*seen) return;
  if ((*seen)->cloud || !(*seen)->linked) {
    remove_doc_window(app, label);
    return;
  }
  // The page unlinks the service file and says "released"; a page that
  // never answers does not keep its window.
  send_doc_cmd(app, label, kRelease);
  App* a = &app;
  platform::run_after(kReleaseWaitMs, [a, label] { remove_doc_window(*a, label); });
}

void remove_doc_window(App& app, const std::string& label) {
  Docs& docs = docs_of(app);
  auto gone = docs.windows.try_with([&](Windows& w) -> std::optional<DocWindow> {
    auto it = w.find(label);
    if (it == w.end()) return std::nullopt;
    DocWindow record = std::move(it->second);
    w.erase(it);
    return record;
  });
  if (!gone || !*gone) return;
  const DocWindow& record = **gone;
  if (!record.tab_window) {
    if (app.has_window(label)) app.destroy(label);
  } else {
    remove_tab_view(app, *record.tab_window, label);
  }
  drop_record_cleanup(app, record);
  if (docs.quitting) close_all_doc_windows(app);
}

void forget_print_job(App& app, const std::string& label) {
  constexpr std::string_view kPrefix = "docprint-";
  if (!label.starts_with(kPrefix)) return;
  docs_of(app).print_jobs.try_with([&](auto& jobs) { jobs.erase(label.substr(kPrefix.size())); });
}

void close_all_doc_windows(App& app) {
  Docs& docs = docs_of(app);
  // The pages are letting go already; removals meanwhile change nothing.
  if (docs.exiting) return;
  docs.quitting = true;
  struct Next {
    std::optional<QuitCandidate> ask;
    std::vector<std::string> labels;
  };
  auto next = docs.windows.try_with([&](Windows& w) {
    std::vector<std::pair<std::string, const DocWindow*>> order;
    for (const auto& [label, record] : w) order.emplace_back(label, &record);
    Next n;
    n.ask = next_quit_question(order);
    if (!n.ask)
      for (const auto& [label, record] : w) n.labels.push_back(label);
    return n;
  });
  if (next && next->ask) {
    // A question already on screen is not asked again: its answer takes
    // the quit on, or ends it.
    if (!next->ask->pending) request_close(app, next->ask->label);
    return;
  }
  docs.exiting = true;
  const std::vector<std::string> labels = next ? next->labels : std::vector<std::string>{};
  for (const auto& label : labels) send_doc_cmd(app, label, kRelease);
  App* a = &app;
  log_line("docs", "quitting with " + std::to_string(labels.size()) + " document window(s) open");
  if (labels.empty()) {
    platform::post_to_main([a] { a->exit(0); });
    return;
  }
  platform::run_after(kQuitReleaseWaitMs, [a] { a->exit(0); });
}

}  // namespace vb::docs
