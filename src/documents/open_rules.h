#pragma once
// The rules by which a wish to see a document is checked before a window is
// made for it: which local files open, what cloud ids and names look like,
// how new and edited-copy documents are named, and the messages shown when
// a file cannot be opened. Display-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "documents/doc_record.h"
#include "platform/result.h"

namespace vb {

// 50 MiB: a file of exactly this size opens, one byte more does not.
inline constexpr std::uint64_t kMaxLocalDocBytes = 52'428'800;
inline constexpr std::size_t kMaxCloudNameChars = 160;

enum class OpenFailure { unsupported, not_found, too_large, pdf_unusable, copy_failed };

struct DialogText {
  std::string title;
  std::string text;
};

// The error dialog for a file named `name`; `error` is the system's text
// for a copy that could not be written.
DialogText open_failure_dialog(OpenFailure failure, std::string_view name, std::string_view error = {});

// Absolute with symbolic links resolved; the path unchanged when that fails.
std::string canonical_or_same(const std::string& path);

// Why a local file cannot be opened, or nothing when it can: a supported
// extension, metadata that can be read (links followed), at most
// kMaxLocalDocBytes, and a regular file - checked in that order.
std::optional<OpenFailure> check_local_file(const std::string& path);

// The target of a cloud document: "office" with an office id or "vault"
// with a vault id; anything else is "invalid id".
Result<DocTarget> cloud_target(std::string_view kind, std::string_view id);

// Drops control characters (below 32 and 127 to 159) and keeps at most 160
// characters. "/" and "\" stay: the name is only shown, never a path.
std::string clean_cloud_name(std::string_view name);
// The name a window shows: "Document" for a name of only white space.
std::string cloud_display_name(const std::string& cleaned);

// "docx", "xlsx" or "pptx"; anything else is "docx".
std::string_view new_document_kind(std::string_view kind);
// "Untitled document.docx", or with " {count + 1}" when `open_new` untitled
// documents are open already.
std::string new_document_name(std::string_view kind, std::size_t open_new);

// The editable copy of a downloaded PDF: "{folder}/{stem} (edited).pdf",
// before it is made unique.
std::string edited_copy_path(std::string_view download);

}  // namespace vb
