#pragma once
// What the program remembers of one open document: its target (a local
// file, a new document, or a file on the service), its handle and the state
// its page reports. Display-free.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vb {

struct LocalTarget {
  std::string path;  // a system path, not necessarily UTF-8
  bool operator==(const LocalTarget&) const = default;
};
struct NewTarget {
  bool operator==(const NewTarget&) const = default;
};
struct OfficeTarget {
  std::string id;  // 32 lower-case hexadecimal characters
  bool operator==(const OfficeTarget&) const = default;
};
struct VaultTarget {
  std::string id;  // 1 to 64 of A-Z, a-z, 0-9 and "-"
  bool operator==(const VaultTarget&) const = default;
};

using DocTarget = std::variant<LocalTarget, NewTarget, OfficeTarget, VaultTarget>;

// "local", "new", "office" or "vault".
std::string_view target_kind(const DocTarget& target);
bool is_cloud_target(const DocTarget& target);

bool is_office_id(std::string_view id);
bool is_vault_id(std::string_view id);

// The local file as last read or written.
struct FileStamp {
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> modified;  // seconds, nanoseconds
  std::array<std::uint8_t, 32> sha256{};
  bool operator==(const FileStamp&) const = default;
};

enum class ExportPurpose { save_as = 0, convert = 1, copy = 2, print = 3 };

struct ExportRequest {
  std::optional<std::string> target;  // absent only for printing
  ExportPurpose purpose = ExportPurpose::copy;
};

using PendingWrite = std::pair<std::uint64_t, std::string>;  // version, bytes

struct DocWindow {
  DocTarget target;
  std::string handle;
  std::string name;
  std::string ext;
  std::optional<std::string> server_id;
  std::optional<std::string> write_error;
  std::optional<std::string> tab_window;
  std::optional<std::string> offline_id;
  std::optional<std::string> title_note;
  std::optional<PendingWrite> pending_write;
  std::optional<PendingWrite> held_write;
  std::optional<FileStamp> stamp;
  std::map<std::uint32_t, ExportRequest> pending_exports;
  std::map<std::uint32_t, bool> pending_saves;
  std::uint64_t version = 0;
  std::uint64_t disk_version = 0;
  bool can_write = true;
  bool loaded = false;
  bool modified = false;
  bool online = true;
  bool conflict_shown = false;
  bool closing = false;
  bool local_route = false;
  bool waiting_engine = false;
  bool holds_engine = false;
  // A close question about this document is on screen; a second close or
  // the quit waits for its answer instead of asking again.
  bool asking = false;
};

bool has_unsaved_changes(const DocWindow& doc);
// "{name} — Velbora Docs", the note in brackets when set, "*" in front when
// there are unsaved changes.
std::string doc_title(const DocWindow& doc);
// The name part of a title: leading "*" removed, cut before the first " — ".
std::string short_title(std::string_view title);

}  // namespace vb
