#include "documents/write_back.h"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "common/write_file_atomic.h"
#include "documents/file_stamp.h"
#include "documents/local_bytes.h"
#include "documents/path_names.h"

namespace vb {
namespace {

using Windows = std::unordered_map<std::string, DocWindow>;

// Serialises write-backs and watch passes: a pass must not compare a file
// with a stamp while a write-back is between replacing the file and storing
// its new stamp. Never taken on the main thread.
std::mutex& disk_lock() {
  static std::mutex m;
  return m;
}

struct Plan {
  std::string status;  // set when the write-back ends here
  std::string path;
  std::optional<FileStamp> check_against;
  std::optional<std::string> offline_id;
  std::string name;
};

// Writes the bytes and takes the file's new stamp. The digest is of the
// bytes in memory, worked out while the writer waits for the disk, so the
// file is not read back.
Status write_and_stamp(const std::string& path, std::string_view bytes, std::optional<FileStamp>& stamp) {
  std::array<std::uint8_t, 32> digest{};
  std::thread hasher([&] { digest = sha256_of(bytes); });
  Status st = write_file_atomic(path, bytes);
  hasher.join();
  if (!st) return st;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) == bytes.size()) {
    FileStamp s;
    s.size = bytes.size();
    s.modified = std::make_pair(static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                static_cast<std::uint32_t>(info.st_mtim.tv_nsec));
    s.sha256 = digest;
    stamp = s;
  }
  return st;
}

}  // namespace

std::string write_failure_text(std::string_view path, std::string_view error) {
  return "Couldn't save \u201c" + display_name(path) + "\u201d to disk: " + std::string(error) +
         ". Velbora will keep retrying.";
}

WriteBackOutcome write_back(Docs& docs, const WriteBackEnv& env, const std::string& label,
                            std::uint64_t version, std::string_view bytes, bool forced,
                            std::optional<std::string_view> link) {
  std::lock_guard serial(disk_lock());
  WriteBackOutcome out;
  auto plan = docs.windows.try_with([&](Windows& w) {
    Plan p;
    auto it = w.find(label);
    if (it == w.end()) return p.status = "skipped", p;
    DocWindow& d = it->second;
    const auto* local = std::get_if<LocalTarget>(&d.target);
    // A local window without a link is being reloaded: a version that still
    // arrives belongs to the link its page released, and the file on disk is
    // now the one to show (another program's change, a converted copy), so it
    // is neither written nor counted as an edit.
    if (local && !d.server_id) return p.status = "skipped", p;
    // The same for a version of a link the page released before it linked
    // again: its versions count from another start, and its bytes may be of
    // the file the window no longer edits.
    if (link && (!d.server_id || *d.server_id != *link)) return p.status = "skipped", p;
    if (version > d.version) d.version = version;
    if (!local) return p.status = "no_target", p;
    if (d.version > d.disk_version) {
      if (!forced && d.stamp) p.check_against = d.stamp;
    } else if (!forced) {
      return p.status = "skipped", p;
    }
    p.path = local->path;
    p.offline_id = d.offline_id;
    p.name = d.name;
    return p;
  });
  if (!plan) return out.status = "queued", out;
  if (!plan->status.empty()) return out.status = plan->status, out;

  if (plan->check_against) {
    auto check = file_changed_on_disk(plan->path, *plan->check_against);
    // An unreadable or vanished file does not stop the write.
    if (check && check->kind == DiskCheck::changed) {
      auto asked = docs.windows.try_with([&](Windows& w) -> std::optional<bool> {
        auto it = w.find(label);
        if (it == w.end()) return std::nullopt;
        it->second.held_write = PendingWrite{version, std::string(bytes)};
        const bool was = it->second.conflict_shown;
        it->second.conflict_shown = true;
        return !was;
      });
      if (!asked) return out.status = "queued", out;
      if (!*asked) return out.status = "skipped", out;
      out.ask_conflict = **asked;
      return out.status = "conflict", out;
    }
  }

  Status written;
  std::optional<FileStamp> stamp;
  if (env.is_sealed_path && env.is_sealed_path(plan->path)) {
    auto sealed = env.seal ? env.seal(bytes) : Result<std::string>(err("not ready"));
    written = sealed ? write_and_stamp(plan->path, *sealed, stamp) : Status(err(sealed.error()));
  } else {
    written = write_and_stamp(plan->path, bytes, stamp);
  }

  out.refresh = true;
  if (written) {
    if (plan->offline_id && env.queue_upload) env.queue_upload(*plan->offline_id, plan->name);
    const auto had_error = docs.windows.try_with([&](Windows& w) {
      auto it = w.find(label);
      if (it == w.end()) return false;
      DocWindow& d = it->second;
      // A window pointed elsewhere meanwhile keeps what it knows of its new file.
      const auto* local = std::get_if<LocalTarget>(&d.target);
      if (!local || local->path != plan->path) return false;
      d.stamp = stamp;
      d.disk_version = version;
      d.pending_write.reset();
      d.held_write.reset();
      const bool had = d.write_error.has_value();
      d.write_error.reset();
      return had;
    });
    out.clear_notice = had_error.value_or(false);
    return out.status = "written", out;
  }
  const std::string text = write_failure_text(plan->path, written.error());
  docs.windows.try_with([&](Windows& w) {
    auto it = w.find(label);
    if (it == w.end()) return;
    it->second.pending_write = PendingWrite{version, std::string(bytes)};
    it->second.write_error = text;
  });
  out.retry_text = text;
  return out.status = "queued", out;
}

std::vector<WatchAction> watch_open_documents(Docs& docs) {
  std::lock_guard serial(disk_lock());
  struct Seen {
    std::string label, path;
    FileStamp stamp;
    bool unsaved, pending;
  };
  auto snapshot = docs.windows.try_with([](Windows& w) {
    std::vector<Seen> out;
    for (const auto& [label, d] : w) {
      const auto* local = std::get_if<LocalTarget>(&d.target);
      if (!local || !d.stamp || !d.loaded || d.conflict_shown || d.held_write || d.closing) continue;
      out.push_back({label, local->path, *d.stamp, has_unsaved_changes(d), d.pending_write.has_value()});
    }
    return out;
  });
  std::vector<WatchAction> actions;
  if (!snapshot) return actions;
  for (const auto& s : *snapshot) {
    if (s.pending) {
      actions.push_back({WatchAction::retry, s.label});
      continue;
    }
    auto check = file_changed_on_disk(s.path, s.stamp);
    if (!check || check->kind == DiskCheck::unchanged) continue;
    if (check->kind == DiskCheck::same_content) {
      docs.windows.try_with([&](Windows& w) {
        auto it = w.find(s.label);
        if (it != w.end() && it->second.stamp == s.stamp) it->second.stamp = check->fresh;
      });
      continue;
    }
    if (!s.unsaved) {
      actions.push_back({WatchAction::reload, s.label});
      continue;
    }
    const bool ask = docs.windows
                         .try_with([&](Windows& w) {
                           auto it = w.find(s.label);
                           if (it == w.end() || it->second.conflict_shown) return false;
                           it->second.conflict_shown = true;
                           return true;
                         })
                         .value_or(false);
    if (ask) actions.push_back({WatchAction::ask, s.label});
  }
  return actions;
}

bool reload_still_safe(Docs& docs, const std::string& label) {
  return docs.windows
      .try_with([&](Windows& w) {
        auto it = w.find(label);
        if (it == w.end()) return false;
        const DocWindow& d = it->second;
        return !d.conflict_shown && !d.held_write && !d.pending_write && !has_unsaved_changes(d);
      })
      .value_or(false);
}

void forget_disk_state(DocWindow& doc) {
  doc.server_id.reset();
  doc.loaded = false;
  doc.modified = false;
  doc.version = 0;
  doc.disk_version = 0;
  doc.stamp.reset();
  doc.pending_write.reset();
  doc.held_write.reset();
  doc.write_error.reset();
}

}  // namespace vb
