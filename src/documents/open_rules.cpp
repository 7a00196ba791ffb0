/*
 * Decides, without opening a window, whether a document may be opened and under which name or path
 * it goes. Only canonical_or_same and check_local_file look at the disk; the rest works on the
 * strings it is given. Failures come back as values: an OpenFailure, which open_failure_dialog
 * turns into a title and text, or an error result for a bad cloud id.
 */
#include "documents/open_rules.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>

#include "documents/doc_paths.h"
#include "documents/path_names.h"
#include "platform/gobj.h"

namespace vb {

DialogText open_failure_dialog(OpenFailure failure, std::string_view name, std::string_view error) {
  const std::string quoted = "\u201c" + std::string(name) + "\u201d";
  switch (failure) {
    case OpenFailure::unsupported:
      return {"Can't open this file",
              "Velbora Docs opens Word, Excel, PowerPoint and OpenDocument files. " + quoted + " is not one of them."};
    case OpenFailure::not_found:
      return {"File not found", quoted + " could not be opened. It may have been moved or deleted."};
    case OpenFailure::too_large:
      return {"File too large", quoted + " is larger than 50 MB, the most Velbora Docs can open."};
    case OpenFailure::pdf_unusable:
      return {"Can't open this file", quoted + " could not be opened for editing (missing, or larger than 50 MB)."};
    case OpenFailure::copy_failed:
      return {"Can't open this file", "Could not make an editable copy of " + quoted + ": " + std::string(error)};
  }
  return {};
}

std::string canonical_or_same(const std::string& path) {
  // With a null buffer realpath allocates the result, so it has to be freed here once copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::optional<OpenFailure> check_local_file(const std::string& path) {
  if (!is_supported_doc_ext(path)) return OpenFailure::unsupported;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return OpenFailure::not_found;
  // Exactly 52,428,800 bytes passes, 52,428,801 does not. A folder or pipe that gets past this
  // line is reported as not_found.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxLocalDocBytes) return OpenFailure::too_large;
  if (!S_ISREG(st.st_mode)) return OpenFailure::not_found;
  return std::nullopt;
}

Result<DocTarget> cloud_target(std::string_view kind, std::string_view id) {
  if (kind == "office" && is_office_id(id)) return DocTarget(OfficeTarget{std::string(id)});
  if (kind == "vault" && is_vault_id(id)) return DocTarget(VaultTarget{std::string(id)});
  return err("invalid id");
}

std::string clean_cloud_name(std::string_view name) {
  // The name arrives as JSON text, so it is UTF-8; anything else is mended
  // first rather than cut in the middle of a character.
  const std::string text = utf8_lossy(name);
  std::string out;
  std::size_t kept = 0;
  // Walks whole characters, so the limit of 160 counts characters and not bytes, and dropped
  // control characters use up none of it: a tab followed by 160 letters keeps all 160 letters.
  for (const char* p = text.c_str(); p < text.c_str() + text.size() && kept < kMaxCloudNameChars;) {
    const char* next = g_utf8_next_char(p);
    const gunichar c = g_utf8_get_char(p);
    if (c >= 32 && !(c >= 127 && c <= 159)) {
      out.append(p, static_cast<std::size_t>(next - p));
      ++kept;
    }
    p = next;
  }
  return out;
}

std::string cloud_display_name(const std::string& cleaned) {
  // An empty name never enters the loop and so becomes "Document" too.
  for (const char* p = cleaned.c_str(); *p; p = g_utf8_next_char(p))
    if (!g_unichar_isspace(g_utf8_get_char(p))) return cleaned;
  return "Document";
}

std::string_view new_document_kind(std::string_view kind) {
  if (kind == "xlsx" || kind == "pptx") return kind;
  return "docx";
}

std::string new_document_name(std::string_view kind, std::size_t open_new) {
  // Maps an unknown kind to docx first, so base name and extension agree: "txt" with two untitled
  // documents open gives "Untitled document 3.docx".
  kind = new_document_kind(kind);
  std::string base = kind == "xlsx" ? "Untitled spreadsheet" : kind == "pptx" ? "Untitled presentation" : "Untitled document";
  if (open_new > 0) base += " " + std::to_string(open_new + 1);
  return base + "." + std::string(kind);
}

std::string edited_copy_path(std::string_view download) {
  std::string stem = "Document";
  if (const auto name = last_name(download)) {
    // The stem keeps a leading dot (".hidden" stays whole) and drops only
    // the text after the last one.
    const auto dot = name->rfind('.');
    // "/home/a/report.v2.pdf" gives the stem "report.v2" and in the end "/home/a/report.v2
    // (edited).pdf".
    stem = utf8_lossy(dot == std::string_view::npos || dot == 0 ? *name : name->substr(0, dot));
  }
  const std::string file = stem + " (edited).pdf";
  const std::string folder = parent_path(download).value_or("");
  // A bare name has an empty parent; joining it with a slash would move the copy to the root.
  if (folder.empty()) return file;
  return folder == "/" ? "/" + file : folder + "/" + file;
}

}  // namespace vb
