#pragma once
// The display-free rules of saving, exporting and printing a document: the
// formats offered, where a chosen path leads, the numbers the page sends in
// headers, and the name of a print file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/doc_record.h"

namespace vb {

// "text", "sheet", "slides" or "draw" for a lower-case extension.
std::string_view editor_family(std::string_view ext);
// (label, extension) pairs: the document's own format first, "PDF" last.
std::vector<std::pair<std::string, std::string>> save_format_table(std::string_view ext);

// An unsigned decimal with an optional leading "+" and nothing else.
std::optional<std::uint64_t> parse_header_u64(std::string_view text);
std::optional<std::uint32_t> parse_header_u32(std::string_view text);

struct SaveChoice {
  std::string path;  // with the extension appended when it was not allowed
  std::string ext;   // the format to export, lower case
  ExportPurpose purpose = ExportPurpose::copy;
};
struct SaveRefusal {
  std::string title, text;
};
// Where a path chosen in the Save As (or, with `pdf`, Export as PDF) dialog
// leads for a document of extension `doc_ext`; `copy_only` for a cloud
// document or a window that is gone.
std::variant<SaveChoice, SaveRefusal> decide_save_as(const std::string& chosen, std::string_view doc_ext, bool pdf,
                                                     bool copy_only);

// The text before the last dot of a name ("" for none); a name whose only
// dot leads it counts whole.
std::string name_stem(std::string_view name);

// The print file's name without ".pdf": letters, numerals and " -_()." of
// the name's stem, at most 80 characters; "document" when nothing usable.
std::string print_clean_name(std::string_view doc_name);

}  // namespace vb
