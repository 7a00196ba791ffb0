/*
 * Words the question about a document changed in both places, remembers which questions are open,
 * and carries the answer out. conflict_choice turns a button into the word
 * resolve_offline_conflict acts on. The conflict mark sits on queued uploads in the outbox:
 * mark_conflict sets it, and a failed resolution clears it so that the upload can go again. When
 * "mine" yields a new version, note_cloud_copy removes the queued upload and its mark with it.
 */
#include "offline/conflicts.h"

#include <cstdio>

#include "common/file_bytes.h"
#include "offline/offline_copies.h"
#include "offline/sync_status.h"

namespace vb::offline {
namespace {

void set_conflict(Offline& state, const std::string& file_id, bool value) {
  (void)state.fields.try_with([&](OfflineFields& f) {
    for (auto& item : f.outbox.items)
      if (auto* u = std::get_if<Upload>(&item); u && u->file_id == file_id) u->conflict = value;
    save_outbox(state, f.outbox);
  });
}

Status upload_as_copy(const Offline& state, const ConflictEnv& env, const std::string& cookie,
                      const std::string& file_id, const std::string& name) {
  // The id becomes part of a file path, so it is checked before anything is read.
  if (!is_valid_cloud_id(file_id)) return err("bad id");
  auto data = read_file_bytes(state.cloud_dir() + "/" + file_id + ".vbcache");
  if (!data) return err(data.error());
  auto plain = open_sealed(state.key, *data);
  if (!plain) return err("cache unreadable");
  return upload_copy(env.target, cookie, offline_copy_name(name), *plain);
}

}  // namespace

ConflictQuestion conflict_question(std::string_view name) {
  return {"Document changed on Velbora",
          "\u201c" + std::string(name) +
              "\u201d was changed on Velbora while you edited it offline. Which version do you want to keep?\n\n"
              "Keep Mine replaces the Velbora version with yours. Keep Theirs discards your offline edits. "
              "Save Mine as a Copy keeps both.",
          {"Keep Mine", "Keep Theirs", "Save Mine as a Copy"}};
}

std::string conflict_choice(std::optional<int> button) {
  // An empty optional equals no number, so closing the dialog falls through to the choice that
  // keeps both versions.
  if (button == 0) return "mine";
  if (button == 1) return "theirs";
  return "copy";
}

std::string offline_copy_name(std::string_view name) {
  // Only the last full stop splits the name: report.v2.docx becomes report.v2 (offline copy).docx,
  // and notes becomes notes (offline copy).docx.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name) + " (offline copy).docx";
  return std::string(name.substr(0, dot)) + " (offline copy)." + std::string(name.substr(dot + 1));
}

bool ConflictQuestions::begin(const std::string& file_id) {
  std::lock_guard lock(mutex_);
  // insert reports whether the id was new, so of two threads asking at once only one gets true.
  // end has to follow, or later calls for this document keep getting false.
  return open_.insert(file_id).second;
}

void ConflictQuestions::end(const std::string& file_id) {
  std::lock_guard lock(mutex_);
  open_.erase(file_id);
}

bool ConflictQuestions::is_open(const std::string& file_id) const {
  std::lock_guard lock(mutex_);
  return open_.count(file_id) != 0;
}

// True means the lock was taken, even when no upload has the id.
bool mark_conflict(Offline& state, const std::string& file_id) {
  return state.fields.try_with([&](OfflineFields& f) {
    for (auto& item : f.outbox.items)
      if (auto* u = std::get_if<Upload>(&item); u && u->file_id == file_id) u->conflict = true;
    save_outbox(state, f.outbox);
  });
}

void resolve_offline_conflict(const OfflinePtr& state, const ConflictEnv& env, const std::string& file_id,
                              const std::string& name, const std::string& choice) {
  if (!state) return;
  const auto cookie = env.cookie_header ? env.cookie_header() : std::nullopt;
  if (!cookie) return;

  Status outcome;
  if (choice == "theirs") {
    outcome = fetch_server_copy(state, env.target, file_id, *cookie, env.keep_server_version);
  } else if (choice == "mine") {
    const auto sent = upload_offline_copy(*state, env.target, *cookie, file_id, "", true);
    if (sent.kind == UploadOutcome::Kind::NewVersion) note_cloud_copy(*state, file_id, sent.text);
    if (sent.kind == UploadOutcome::Kind::Error) outcome = err(sent.text);
  } else {
    outcome = upload_as_copy(*state, env, *cookie, file_id, name);
    // The copy has to be uploaded first: if that fails, the fetch is skipped and the offline edits
    // stay in place.
    if (outcome) outcome = fetch_server_copy(state, env.target, file_id, *cookie, env.keep_server_version);
  }
  if (!outcome) {
    std::fprintf(stderr, "[sync] conflict %s: %s\n", file_id.c_str(), outcome.error().c_str());
    // Unmarked, the upload is tried again and asks again if still in conflict.
    set_conflict(*state, file_id, false);
  }
  notify_sync_change(state);
}

}  // namespace vb::offline
