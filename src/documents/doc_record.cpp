/*
 * Answers questions about a document record from its fields alone, without locks or input and
 * output. The window title is built on has_unsaved_changes, so a change to that rule also changes
 * when the "*" appears.
 */
#include "documents/doc_record.h"

#include <algorithm>

namespace vb {

std::string_view target_kind(const DocTarget& target) {
  static constexpr std::string_view kKinds[] = {"local", "new", "office", "vault"};
  // The names must stay in the order of the DocTarget alternatives: index 2 is OfficeTarget and
  // gives "office".
  return kKinds[target.index()];
}

bool is_cloud_target(const DocTarget& target) {
  return std::holds_alternative<OfficeTarget>(target) || std::holds_alternative<VaultTarget>(target);
}

bool is_office_id(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_vault_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool has_unsaved_changes(const DocWindow& doc) {
  if (is_cloud_target(doc.target)) return doc.modified && doc.can_write;
  // A new document has no file to compare with, so version 1 counts as untouched and version 2 as
  // changed.
  if (std::holds_alternative<NewTarget>(doc.target)) return doc.modified || doc.version > 1;
  // For a local file, bytes still waiting to be written count as unsaved, and so does version 5
  // when the disk holds version 4.
  return doc.modified || doc.pending_write.has_value() || doc.held_write.has_value() ||
         doc.version > doc.disk_version;
}

std::string doc_title(const DocWindow& doc) {
  std::string title = has_unsaved_changes(doc) ? "*" : "";
  title += doc.name;
  title += " \u2014 Velbora Docs";
  if (doc.title_note) title += " (" + *doc.title_note + ")";
  return title;
}

std::string short_title(std::string_view title) {
  while (!title.empty() && title.front() == '*') title.remove_prefix(1);
  if (const auto dash = title.find(" \u2014 "); dash != std::string_view::npos) title = title.substr(0, dash);
  return std::string(title);
}

}  // namespace vb
