// The local write-back in the application: the page's `doc_write_back`
// command, the retry of a failed write, the reload from disk, the question
// when another program changed the file, and the 3-second watch.
#include "documents/doc_write_back.h"

#include "common/write_file_atomic.h"
#include "documents/doc_command_rules.h"
#include "documents/doc_commands.h"
#include "documents/doc_registry.h"
#include "documents/doc_saving.h"
#include "documents/doc_windows.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/file_stamp.h"
#include "documents/doc_paths.h"
#include "documents/path_names.h"
#include "documents/save_rules.h"
#include "documents/write_back.h"
#include "platform/desktop_services.h"
#include "platform/threads.h"
#include "shell/dispatcher_bodies.h"

namespace vb::docs {
namespace {

using platform::App;
using Windows = std::unordered_map<std::string, DocWindow>;

// Used both as the stored write error and as the notice shown on the page.
constexpr const char* kNotOnDisk = "Your latest version is not on disk yet.";
// Counted from the end of one pass to the start of the next.
constexpr unsigned kWatchPeriodMs = 3000;

// The seal and upload functions stay empty when their hook is missing, while the path test is
// present either way and answers false without one. Each closure looks its hook up again when it
// is called.
WriteBackEnv write_back_env(App& app) {
  WriteBackEnv env;
  const auto& s = docs_services();
  App* a = &app;
  env.is_sealed_path = [](std::string_view p) {
    const auto& is_copy = docs_services().is_offline_copy_path;
    return is_copy && is_copy(p);
  };
  if (s.seal_offline_copy) env.seal = [a](std::string_view plain) { return docs_services().seal_offline_copy(*a, plain); };
  if (s.queue_offline_upload)
    env.queue_upload = [a](const std::string& id, const std::string& name) {
      docs_services().queue_offline_upload(*a, id, name);
    };
  return env;
}

// Write-backs finish on a worker, and titles may only be changed on the main thread.
void refresh_later(App& app, const std::string& label) {
  App* a = &app;
  platform::run_on_main([a, label] { refresh_doc_window(*a, label); });
}

// What a write-back's outcome asks of the page and the screen.
void act_on(App& app, const std::string& label, const WriteBackOutcome& out) {
  // The clearing comes first; after the retry notice it would wipe the error just shown.
  if (out.clear_notice) send_notice(app, label, "clear", "");
  if (out.refresh) refresh_later(app, label);
  if (out.retry_text)
    send_doc_cmd(app, label,
                 {{"op", "notice"}, {"level", "error"}, {"text", *out.retry_text}, {"button", "Retry"},
                  {"action", "retry_write"}});
  // False selects the wording for a version that arrived from the page and could not simply be
  // written.
  if (out.ask_conflict) {
    App* a = &app;
    platform::run_on_main([a, label] { show_conflict_dialog(*a, label, false); });
  }
}

// Every write-back goes through here, so its notices and questions are handled in one place. Only
// the page's command passes a link, and only "Keep Mine" passes forced.
WriteBackOutcome run_write_back(App& app, const std::string& label, std::uint64_t version,
                                std::string_view bytes, bool forced,
                                std::optional<std::string_view> link = std::nullopt) {
  auto out = write_back(app.state<Docs>(), write_back_env(app), label, version, bytes, forced, link);
  act_on(app, label, out);
  return out;
}

// Handle, version, payload and size are checked in that order, and a failed check ends the command
// before anything is written. A missing handle or version header is treated as empty text.
Result<json> doc_write_back(App& app, const Caller& c, const RawRequest& r) {
  auto label = doc_by_handle(app, c.webview_label, header_text(r.headers, "x-doc-handle").value_or(""));
  if (!label) return err(label.error());
  const auto version = parse_header_u64(header_text(r.headers, "x-doc-version").value_or(""));
  if (!version) return err("missing version");
  auto bytes = decode_data_arg(r.payload);
  if (!bytes) return err(bytes.error());
  // The limit applies to the decoded bytes; a payload of exactly the maximum still passes.
  if (bytes->size() > kMaxWriteBackBytes) return err("too large");
  const auto span = bytes->span();
  // The service file the version comes from; a page that names none cannot
  // show which link its version belongs to, and is never written.
  const std::string link = header_text(r.headers, "x-doc-link").value_or("");
  // Async bodies run on a worker: the write and its flushes never reach the
  // main thread, and the registry lock is not held across them.
  const auto out =
      run_write_back(app, *label, *version,
                     std::string_view(reinterpret_cast<const char*>(span.data()), span.size()), false, link);
  Docs& docs = app.state<Docs>();
  const auto error = doc_write_error(docs, *label);
  // Version and error are read from the registry after the write. An unknown disk version is
  // reported as 0, and no error as null.
  return json{{"status", out.status},
              {"disk_version", doc_disk_version(docs, *label).value_or(0)},
              {"error", error && *error ? json(**error) : json(nullptr)}};
}

// Runs f under the registry's lock, with null when the label has no record. The pointer must not
// be kept after f returns, and f should neither block nor enter the registry again. The result
// comes wrapped in an optional, so callers test the outer layer before the inner.
template <class F>
auto with_doc(App& app, const std::string& label, F&& f) {
  return app.state<Docs>().windows.try_with([&](Windows& w) {
    auto it = w.find(label);
    return f(it == w.end() ? nullptr : &it->second);
  });
}

// Serves two cases. With a held version, exactly those bytes are written to the chosen file;
// without one, the page is asked to export its current content.
void save_copy_dialog(App& app, const std::string& label, std::optional<PendingWrite> held) {
  struct Info {
    std::string name, folder, ext;
  };
  const auto info = with_doc(app, label, [](DocWindow* d) -> std::optional<Info> {
    if (!d) return std::nullopt;
    Info i{d->name, "", d->ext};
    // Only a local document suggests a starting folder; for others it stays empty.
    if (const auto* l = std::get_if<LocalTarget>(&d->target)) i.folder = parent_path(l->path).value_or("");
    return i;
  });
  if (!info || !*info) return;
  // Taken from the name, not from the record's own extension: "Report.DOCX" is offered as "Report
  // (my copy).docx" with the filter "*.docx".
  const std::string ext = file_ext_lower((*info)->name);
  platform::FileChooser chooser;
  chooser.mode = platform::FileChooser::Mode::Save;
  chooser.parent = doc_host_window(app, label).value_or("");
  chooser.title = "Save as Copy";
  chooser.folder = (*info)->folder;
  chooser.file_name = name_stem((*info)->name) + " (my copy)." + ext;
  chooser.filters = {{"Document", {"*." + ext}}};
  App* a = &app;
  platform::choose_files(chooser, [a, label, held = std::move(held), doc_ext = (*info)->ext](
                                      std::optional<std::vector<std::string>> paths) mutable {
    // The chooser's answer is taken to the main thread, where the record, the notices and the
    // dialogs are handled.
    platform::run_on_main([a, label, held = std::move(held), doc_ext, paths = std::move(paths)]() mutable {
      Docs& docs = a->state<Docs>();
      // The question is over only now: until the copy dialog answered, the
      // watch and the write-backs must not ask it again over that dialog. A
      // version held meanwhile is the user's latest, and stands for the
      // earlier one.
      auto later = with_doc(*a, label, [](DocWindow* d) -> std::optional<PendingWrite> {
        if (!d) return std::nullopt;
        d->conflict_shown = false;
        auto h = std::move(d->held_write);
        d->held_write.reset();
        return h;
      });
      if (later && *later) held = std::move(*later);
      // Cancelling must not lose a held version, so it becomes the pending write, is marked as an
      // error, and the page offers the copy again. With nothing held there is nothing to keep, and
      // the cancel simply ends here.
      if (!paths || paths->empty()) {
        if (!held) return;
        set_pending_write(docs, label, held->first, std::move(held->second));
        set_write_error(docs, label, kNotOnDisk);
        send_doc_cmd(*a, label,
                     {{"op", "notice"}, {"level", "error"}, {"text", kNotOnDisk}, {"button", "Save as Copy\u2026"},
                      {"action", "save_copy"}});
        return;
      }
      const std::string path = paths->front();
      if (!held) {
        // The page's current content in the typed name's format, and the
        // window follows the file as after Save As (reloaded when the format
        // changed, so later write-backs bring bytes of that format).
        const bool cloud =
            with_doc(*a, label, [](DocWindow* d) { return !d || is_cloud_target(d->target); }).value_or(true);
        // A record that has gone meanwhile counts as a cloud document. The decision is either a
        // refusal or a choice, so once the refusal has returned, reading the choice cannot fail.
        const auto decided = decide_save_as(path, doc_ext, false, cloud);
        if (const auto* refusal = std::get_if<SaveRefusal>(&decided)) {
          show_error_dialog(refusal->title, refusal->text);
          return;
        }
        const auto& choice = std::get<SaveChoice>(decided);
        request_export(*a, label, choice.path, choice.ext, choice.purpose);
        return;
      }
      // The write happens on a worker and its result returns to the main thread. The stamp is
      // taken straight after a successful write, so it describes the copy and not some later
      // state.
      platform::spawn_blocking([a, label, path, held = std::move(*held)] {
        const auto st = write_file_atomic(path, held.second);
        const auto stamp = st ? file_stamp(path) : std::nullopt;
        platform::run_on_main([a, label, path, version = held.first, st, stamp] {
          if (!st) {
            show_error_dialog("Couldn't save the copy", st.error());
            return;
          }
          // The version number passed on is the one that came with the written bytes. A missing
          // stamp does not stop the relinking.
          relink_to_file(*a, label, path, version, stamp);
          send_notice(*a, label, "info", "Saved your version as a copy");
        });
      });
    });
  });
}

}  // namespace

// The stored body keeps a pointer to the application, which must live as long as commands can
// arrive.
void install_write_back_commands(App& app) {
  App* a = &app;
  command_bodies().doc_write_back = [a](const Caller& c, const RawRequest& r) { return doc_write_back(*a, c, r); };
}

// The pending version is moved out under the lock, so two retries at once cannot both write it.
// The write is not forced, so a file changed in the meantime can still lead to the conflict
// question.
void retry_pending_write(App& app, const std::string& label) {
  auto pending = with_doc(app, label, [](DocWindow* d) -> std::optional<PendingWrite> {
    if (!d || !d->pending_write) return std::nullopt;
    auto p = std::move(*d->pending_write);
    d->pending_write.reset();
    return p;
  });
  if (!pending || !*pending) return;
  App* a = &app;
  platform::spawn_blocking([a, label, p = std::move(**pending)]() mutable {
    const auto out = run_write_back(*a, label, p.first, p.second, false);
    // Other outcomes have already been handled by run_write_back. The old error is cleared before
    // the success message, which would otherwise be cleared with it.
    if (out.status == "written") {
      send_notice(*a, label, "clear", "");
      send_notice(*a, label, "info", "Saved to disk");
    }
  });
}

// The remembered disk state is dropped before the page hears of the reload, so whatever it sends
// next is not compared with the old file. A label without a record stops here, and no command is
// sent.
void reload_from_disk(App& app, const std::string& label, const std::string& text) {
  const bool found = with_doc(app, label, [](DocWindow* d) {
                       if (d) forget_disk_state(*d);
                       return d != nullptr;
                     }).value_or(false);
  if (!found) return;
  refresh_doc_window(app, label);
  send_doc_cmd(app, label, {{"op", "reload"}, {"text", text}});
}

// Only the wording depends on on_disk: true means that the watch found the change and nothing is
// waiting to be written, so the replacement comes with the next save.
void show_conflict_dialog(App& app, const std::string& label, bool on_disk) {
  const auto name = doc_name(app.state<Docs>(), label);
  if (!name) return;
  platform::MessageDialog dialog;
  dialog.parent = doc_host_window(app, label).value_or("");
  dialog.kind = platform::MessageKind::Warning;
  dialog.title = "\u201c" + *name + "\u201d was changed on disk";
  dialog.text = on_disk ? "It was changed by another app while you were editing it here. Keep your version (it "
                          "replaces the file on disk at the next save), reload the version on disk (your edits "
                          "here are discarded), or save your version as a separate copy?"
                        : "It was changed by another app while you were editing it here. Keep your version "
                          "(replaces the file on disk), reload the version on disk (your edits here are "
                          "discarded), or save your version as a separate copy?";
  dialog.buttons = {"Keep Mine", "Reload", "Save as Copy\u2026"};
  App* a = &app;
  // Closing the dialog, or an index outside the list, counts as "Save as Copy", the one answer
  // that discards neither side. Index 1 gives "Reload"; no index gives the copy. The buttons are
  // copied because the dialog object is gone when the answer comes.
  platform::show_message_dialog(dialog, [a, label, buttons = dialog.buttons](std::optional<int> pressed) {
    std::string answer = "Save as Copy\u2026";
    if (pressed && *pressed >= 0 && static_cast<std::size_t>(*pressed) < buttons.size()) answer = buttons[*pressed];
    platform::post_to_main([a, label, answer] { resolve_conflict(*a, label, answer); });
  });
}

// The answer is compared with the button texts, so the words here and in the dialog must change
// together. Any text other than the first two means a copy.
void resolve_conflict(App& app, const std::string& label, const std::string& answer) {
  const bool copy = answer != "Keep Mine" && answer != "Reload";
  auto held = with_doc(app, label, [copy](DocWindow* d) -> std::optional<PendingWrite> {
    if (!d) return std::nullopt;
    // "Save as Copy" keeps the mark until its dialog has answered.
    if (!copy) d->conflict_shown = false;
    auto h = std::move(d->held_write);
    d->held_write.reset();
    return h;
  });
  // Only the outer layer is tested here. An empty inner value means that no version was waiting,
  // which each answer below handles in its own way.
  if (!held) return;
  if (answer == "Keep Mine") {
    App* a = &app;
    // The user has chosen this version over the file on disk, so it is written with forced set.
    if (*held) {
      platform::spawn_blocking([a, label, h = std::move(**held)]() mutable {
        run_write_back(*a, label, h.first, h.second, true);
      });
      return;
    }
    // With no bytes at hand, the file as it is now is accepted as the known state, and the page is
    // asked for its content. If no stamp can be read, the old one stays.
    const auto path = docs_local_file(app.state<Docs>(), label);
    platform::spawn_blocking([a, label, path] {
      const auto stamp = path && *path ? file_stamp(**path) : std::nullopt;
      with_doc(*a, label, [&](DocWindow* d) {
        if (!d) return;
        if (stamp) d->stamp = stamp;
        d->disk_version = 0;
      });
      // Sent only after the stamp and version are updated, so what the page sends in reply meets
      // the new values.
      send_doc_cmd(*a, label, {{"op", "sync"}});
    });
    return;
  }
  if (answer == "Reload") {
    reload_from_disk(app, label, "Reloaded the version on disk");
    return;
  }
  save_copy_dialog(app, label, std::move(*held));
}

// The files are examined on a worker and the findings acted on in the main thread. The done
// callback runs last, even when nothing was found; the watch depends on it to go on.
void watch_pass(App& app, std::function<void()> done) {
  App* a = &app;
  platform::spawn_blocking([a, done = std::move(done)]() mutable {
    auto actions = watch_open_documents(a->state<Docs>());
    platform::post_to_main([a, actions = std::move(actions), done = std::move(done)] {
      for (const auto& act : actions) {
        switch (act.kind) {
          case WatchAction::retry:
            retry_pending_write(*a, act.label);
            break;
          case WatchAction::ask:
            show_conflict_dialog(*a, act.label, true);
            break;
          case WatchAction::reload:
            // A write-back may have held a version since the pass looked.
            if (reload_still_safe(a->state<Docs>(), act.label))
              reload_from_disk(*a, act.label, "The file changed on disk; showing the new version");
            break;
        }
      }
      if (done) done();
    });
  });
}

// Only the first call starts the watch; the exchange makes that hold even if two threads call at
// once.
void start_disk_watch(App& app) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  App* a = &app;
  // Each pass arms the next only when it is done, so passes never overlap.
  static std::function<void()> arm;
  // The closure reaches arm through its static storage, so it can call itself without holding a
  // copy. The first pass starts 3 seconds after the start; if a pass takes 2 seconds, the next
  // begins 5 seconds after that one began.
  arm = [a] { platform::run_after(kWatchPeriodMs, [a] { watch_pass(*a, [] { arm(); }); }); };
  platform::run_on_main([] { arm(); });
}

}  // namespace vb::docs
