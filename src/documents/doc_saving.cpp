// Save, Save As and export: the requests to the page, the native save
// dialog, and what happens to the exported bytes the page sends back.
#include "documents/doc_saving.h"

#include <glib.h>

#include "common/write_file_atomic.h"
#include "documents/doc_command_rules.h"
#include "documents/doc_commands.h"
#include "documents/doc_paths.h"
#include "documents/doc_registry.h"
#include "documents/doc_windows.h"
#include "documents/doc_write_back.h"
#include "documents/docs_services.h"
#include "documents/docs_state.h"
#include "documents/file_stamp.h"
#include "documents/path_names.h"
#include "documents/recent_app.h"
#include "documents/save_rules.h"
#include "documents/write_back.h"
#include "platform/desktop_services.h"
#include "platform/gobj.h"
#include "platform/threads.h"
#include "shell/dispatcher_bodies.h"

namespace vb::docs {
namespace {

using platform::App;
using Windows = std::unordered_map<std::string, DocWindow>;

// Runs f on the window's record inside try_with, passing a null pointer when no record has that
// label. The pointer must not be kept past the call, so callers copy out what they need. The
// result comes back wrapped once more, which is why callers test or default an outer optional as
// well as their own value.
template <class F>
auto with_window(App& app, const std::string& label, F&& f) {
  return app.state<Docs>().windows.try_with([&](Windows& w) {
    auto it = w.find(label);
    return f(it == w.end() ? nullptr : &it->second);
  });
}

// Does nothing when no close hook is installed.
void close_window(App& app, const std::string& label) {
  if (const auto& close = docs_services().close_doc_window) close(app, label);
}

// GLib owns the string it returns, so it is copied. An unset folder and an empty one both give
// nothing, and the save dialog then gets an empty folder.
std::optional<std::string> documents_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

// The window now edits the converted file, loaded again from disk. The new
// target and the dropped link change under one lock: a write-back between
// the two would find the new path with the old link and either take the file
// for changed by another program or write the old format's bytes into it.
void retarget_and_reload(App& app, const std::string& label, const std::string& path,
                         const std::string& text) {
  const bool found = with_window(app, label, [&](DocWindow* d) {
                       if (!d) return false;
                       d->target = LocalTarget{path};
                       d->name = display_name(path);
                       d->ext = file_ext_lower(path);
                       forget_disk_state(*d);
                       return true;
                     }).value_or(false);
  // The window may have gone while the file was being written; then there is no page to reload.
  if (!found) return;
  refresh_doc_window(app, label);
  send_doc_cmd(app, label, {{"op", "reload"}, {"text", text}});
}

// After the exported bytes are on disk, by purpose. Main thread.
void after_export_written(App& app, const std::string& label, const std::string& target, ExportPurpose purpose,
                          std::uint64_t version, bool close_after, std::optional<FileStamp> stamp) {
  switch (purpose) {
    case ExportPurpose::save_as:
      // Relinking ends by clearing the window's notice, so "Saved" has to be sent after it or it
      // would be wiped at once.
      relink_to_file(app, label, target, version, stamp);
      send_notice(app, label, "info", "Saved");
      if (close_after) close_window(app, label);
      return;
    case ExportPurpose::convert:
      remember_recent_document(app, target);
      // A window that is about to close is not pointed at the new file: reloading the page would
      // be wasted work.
      if (close_after) {
        close_window(app, label);
        return;
      }
      retarget_and_reload(app, label, target, "Saved; now editing the new file");
      return;
    case ExportPurpose::copy:
    case ExportPurpose::print:
      send_notice(app, label, "info", "Saved \u201c" + display_name(target) + "\u201d");
      // An exported PDF stays out of the recent documents; a copy in another format, such as
      // report.odt, is added.
      if (file_ext_lower(target) != "pdf") remember_recent_document(app, target);
      if (close_after) close_window(app, label);
      return;
  }
}

// Second half of an export. begin_export stored the request under an id and sent that id to the
// page; here the page returns it with the bytes, and the stored entry tells where they go.
// Printing hands the bytes to the main thread, other purposes write the file on the blocking pool
// and finish in after_export_written.
Result<json> doc_export_data(App& app, const Caller& c, const RawRequest& r) {
  auto label = doc_by_handle(app, c.webview_label, header_text(r.headers, "x-doc-handle").value_or(""));
  if (!label) return err(label.error());
  const auto req = parse_header_u32(header_text(r.headers, "x-doc-req").value_or(""));
  if (!req) return err("missing req");
  // A missing or unreadable version counts as 0. relink_to_file keeps the larger number, so 0
  // cannot lower what the record already holds.
  const std::uint64_t version = parse_header_u64(header_text(r.headers, "x-doc-version").value_or("")).value_or(0);
  // Decoded before the pending entries are taken, so a bad payload returns without touching them.
  auto bytes = decode_data_arg(r.payload);
  if (!bytes) return err(bytes.error());
  Docs& docs = app.state<Docs>();
  const auto request = take_pending_export(docs, *label, *req);
  if (!request || !*request) return err("unknown request");
  const auto saved = take_pending_save(docs, *label, *req);
  // True only when an entry exists under this id and holds true. An export started through
  // request_export records no pending save, so its window stays open.
  const bool close_after = saved && *saved && **saved;
  const auto span = bytes->span();
  // Must come before the target check: the print action sends its request without a target.
  if ((*request)->purpose == ExportPurpose::print) {
    // The main thread runs the lambda later, so the bytes are copied into a string that the lambda
    // owns.
    std::string body(reinterpret_cast<const char*>(span.data()), span.size());
    App* a = &app;
    platform::run_on_main([a, l = *label, name = doc_name(docs, *label).value_or(""), body = std::move(body)]() mutable {
      print_document(*a, l, name, std::move(body));
    });
    // Takes down the "Preparing to print" notice that begin_export put up.
    send_notice(app, *label, "clear", "");
    return json(nullptr);
  }
  if (!(*request)->target) return err("no target");
  const std::string target = *(*request)->target;
  const ExportPurpose purpose = (*request)->purpose;
  App* a = &app;
  // The file is written on the blocking pool, which then answers the page:
  // no task worker waits for a slow disk.
  return answer_from<json>(
      c.answer_slot, platform::spawn_blocking,
      [a, l = *label, target, purpose, version, close_after, bytes = *bytes]() -> Result<json> {
        // On failure a running quit is called off, so the program does not exit with the document
        // unsaved. The page still gets a null result, as after success; the user learns of the
        // failure from the dialog, which is shown on the main thread.
        if (auto st = write_file_atomic(target, bytes.span()); !st) {
          a->state<Docs>().quitting = false;
          const std::string text = target + ": " + st.error();
          platform::run_on_main([a, l, text] {
            platform::MessageDialog dialog;
            dialog.parent = doc_host_window(*a, l).value_or("");
            dialog.title = "Couldn't save the file";
            dialog.text = text;
            dialog.kind = platform::MessageKind::Error;
            platform::show_message_dialog(dialog, [](std::optional<int>) {});
          });
          return json(nullptr);
        }
        // The new file's stamp is taken here, off the main thread.
        std::optional<FileStamp> stamp =
            purpose == ExportPurpose::save_as ? file_stamp(target) : std::nullopt;
        // The window's record and page are updated only once the write has succeeded, and on the
        // main thread. Label and path travel by value because this runs after the command's own
        // frame has gone.
        platform::run_on_main([a, l, target, purpose, version, close_after, stamp] {
          after_export_written(*a, l, target, purpose, version, close_after, stamp);
        });
        return json(nullptr);
      });
}

}  // namespace

// The installed command keeps a pointer to app, so app must outlive every call made through the
// table.
void install_saving_commands(App& app) {
  App* a = &app;
  command_bodies().doc_export_data = [a](const Caller& c, const RawRequest& r) { return doc_export_data(*a, c, r); };
}

// Takes one of three ways: a document not yet loaded has nothing to save, a new one goes through
// the Save As dialog, and one with a target gets a "save" command with a fresh id. In the last
// case close_after is stored under that id, and the window stays open here.
void save_document(App& app, const std::string& label, bool close_after) {
  struct Seen {
    bool loaded, is_new;
  };
  const auto seen = with_window(app, label, [](DocWindow* d) -> std::optional<Seen> {
    if (!d) return std::nullopt;
    return Seen{d->loaded, std::holds_alternative<NewTarget>(d->target)};
  });
  if (!seen || !*seen) return;
  if (!(*seen)->loaded) {
    if (close_after) close_window(app, label);
    return;
  }
  // A new document is saved through the Save As dialog; the window stays
  // unless the caller (the close question) asked for it to go.
  if ((*seen)->is_new) {
    show_save_dialog(app, label, false, close_after);
    return;
  }
  Docs& docs = app.state<Docs>();
  const std::uint32_t req = docs.take_request_id();
  // Recorded before the command is sent, so the page's answer cannot arrive ahead of its entry.
  with_window(app, label, [&](DocWindow* d) {
    if (d) d->pending_saves[req] = close_after;
    return true;
  });
  send_doc_cmd(app, label, {{"op", "save"}, {"req", req}});
}

// Copies what the dialog needs out of the record, opens the chooser and returns; the choice
// arrives later in a callback. Does nothing for a missing window or a document that has not
// loaded.
void show_save_dialog(App& app, const std::string& label, bool pdf, bool close_after) {
  struct Seen {
    std::string name, ext, folder;
    bool local;
  };
  const auto seen = with_window(app, label, [](DocWindow* d) -> std::optional<Seen> {
    if (!d || !d->loaded) return std::nullopt;
    Seen s{d->name, d->ext, "", false};
    if (const auto* l = std::get_if<LocalTarget>(&d->target)) {
      s.local = true;
      s.folder = parent_path(l->path).value_or("");
    }
    return s;
  });
  if (!seen || !*seen) return;
  const Seen& s = **seen;
  // File names on Linux are plain bytes and may not be valid UTF-8, which GTK requires for text it
  // shows. Invalid bytes are replaced before the name is proposed.
  GStr valid(g_utf8_make_valid(s.name.data(), static_cast<gssize>(s.name.size())));
  std::string stem = name_stem(valid.get());
  if (stem.empty()) stem = "Document";
  platform::FileChooser chooser;
  chooser.mode = platform::FileChooser::Mode::Save;
  chooser.parent = doc_host_window(app, label).value_or("");
  // A local document starts in its own folder; a cloud or new one starts in the user's documents
  // folder.
  chooser.folder = s.local ? s.folder : documents_folder().value_or("");
  if (pdf) {
    chooser.filters = {{"PDF", {"*.pdf"}}};
    chooser.title = "Export as PDF";
    chooser.file_name = stem + ".pdf";
  } else {
    for (const auto& [name, ext] : save_format_table(s.ext)) chooser.filters.push_back({name, {"*." + ext}});
    chooser.title = "Save As";
    // The proposed name keeps the current format: stem "report" with extension "docx" gives
    // "report.docx", where the PDF branch gives "report.pdf".
    chooser.file_name = stem + "." + s.ext;
  }
  App* a = &app;
  // The callback holds the label, not the record, because the window can close while the dialog is
  // open. Cancelling and an empty choice are treated alike.
  platform::choose_files(chooser, [a, label, ext = s.ext, pdf,
                                   close_after](std::optional<std::vector<std::string>> p) {
    if (!p || p->empty()) {
      // A save that was to close the window did not happen: a quit waiting
      // on it stops, as after any other failed save.
      if (close_after) a->state<Docs>().quitting = false;
      return;
    }
    platform::run_on_main(
        [a, label, path = p->front(), ext, pdf, close_after] { save_in_format(*a, label, path, ext, pdf, close_after); });
  });
}

void save_in_format(App& app, const std::string& label, const std::string& chosen, const std::string& doc_ext, bool pdf,
                    bool close_after) {
  // A window without a record, or one whose record cannot be reached, counts as a cloud document.
  const auto cloud = with_window(app, label, [](DocWindow* d) { return !d || is_cloud_target(d->target); });
  const auto decided = decide_save_as(chosen, doc_ext, pdf, cloud.value_or(true));
  if (const auto* refusal = std::get_if<SaveRefusal>(&decided)) {
    if (close_after) app.state<Docs>().quitting = false;
    show_error_dialog(refusal->title, refusal->text);
    return;
  }
  const auto& choice = std::get<SaveChoice>(decided);
  // Without closing, request_export picks the id itself. With closing, the id is needed here
  // first: the same number must stand in both pending_saves and pending_exports, so that
  // doc_export_data finds the wish to close beside the export.
  if (!close_after) {
    request_export(app, label, choice.path, choice.ext, choice.purpose);
    return;
  }
  const std::uint32_t req = app.state<Docs>().take_request_id();
  with_window(app, label, [&](DocWindow* d) {
    if (!d) return false;
    // The window goes away in after_export_written, once the file is on disk; until then the
    // record is no longer marked as closing.
    d->pending_saves[req] = true;
    d->closing = false;
    return true;
  });
  begin_export(app, label, req, choice.path, choice.ext, choice.purpose);
}

// Starts an export under a new id, and only for a loaded document. An empty target is meant for
// printing; for other purposes doc_export_data answers "no target".
void request_export(App& app, const std::string& label, std::optional<std::string> target, const std::string& format,
                    ExportPurpose purpose) {
  const bool loaded = with_window(app, label, [](DocWindow* d) { return d && d->loaded; }).value_or(false);
  if (!loaded) return;
  begin_export(app, label, app.state<Docs>().take_request_id(), std::move(target), format, purpose);
}

void begin_export(App& app, const std::string& label, std::uint32_t req, std::optional<std::string> target,
                  const std::string& format, ExportPurpose purpose) {
  // The request is stored before the page hears of it, since bytes that come back under an unknown
  // id are refused.
  with_window(app, label, [&](DocWindow* d) {
    if (d) d->pending_exports[req] = ExportRequest{std::move(target), purpose};
    return true;
  });
  // Printing is tested first because it also asks for the "pdf" format and would otherwise show
  // the export text.
  const char* text = purpose == ExportPurpose::print ? "Preparing to print\u2026"
                     : format == "pdf"                ? "Exporting PDF\u2026"
                                                      : "Saving\u2026";
  send_notice(app, label, "info", text);
  send_doc_cmd(app, label, {{"op", "export"}, {"req", req}, {"fmt", format}});
}

void relink_to_file(App& app, const std::string& label, const std::string& path, std::uint64_t version,
                    std::optional<std::optional<FileStamp>> taken) {
  const std::string name = display_name(path);
  // Two layers: an empty outer value means the caller took no stamp, so the file is looked at
  // here; an empty inner one means the caller tried and got none, and that result is kept.
  const auto stamp = taken ? *taken : file_stamp(path);
  const auto disk = with_window(app, label, [&](DocWindow* d) -> std::optional<std::uint64_t> {
    if (!d) return std::nullopt;
    d->target = LocalTarget{path};
    d->name = name;
    d->stamp = stamp;
    // Numbers only move forward. With version 7 and disk version 4, an export of version 5 leaves
    // 7 and raises the disk version to 5, so the edits made since still count as unsaved.
    d->version = std::max(d->version, version);
    d->disk_version = std::max(d->disk_version, version);
    // A waiting write and its error belong to the file the window had before; keeping them would
    // carry them over to the new one.
    d->pending_write.reset();
    d->write_error.reset();
    return d->disk_version;
  });
  // Without a record there is no window to retitle, and the file is not added to the recent
  // documents either.
  if (!disk || !*disk) return;
  remember_recent_document(app, path);
  send_doc_cmd(app, label, {{"op", "retitle"}, {"name", name}, {"disk_version", **disk}, {"kind", "local"}});
  send_notice(app, label, "clear", "");
  refresh_doc_window(app, label);
}

bool run_saving_action(App& app, const std::string& label, const std::string& action) {
  if (action == "save") {
    save_document(app, label, false);
  } else if (action == "save_as" || action == "save_copy") {
    // Both actions open the same dialog; whether the result is a save, a conversion or a copy is
    // settled in save_in_format from the chosen path.
    show_save_dialog(app, label, false, false);
  } else if (action == "export_pdf") {
    show_save_dialog(app, label, true, false);
  } else if (action == "print") {
    request_export(app, label, std::nullopt, "pdf", ExportPurpose::print);
  } else if (action == "retry_write") {
    retry_pending_write(app, label);
  } else {
    return false;
  }
  return true;
}

}  // namespace vb::docs
