#pragma once
// Which files are office documents: the extension rules shared by every road
// a local file takes into a document window (launch arguments, dropped
// files, the Open dialog, the browser's downloads).

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

// In the order the Open dialog lists them.
inline constexpr std::array<std::string_view, 9> kSupportedDocExts = {
    "docx", "xlsx", "pptx", "odt", "ods", "odp", "doc", "xls", "ppt"};

// The text after the last "." of the last path component (a trailing "/" or
// "." component does not count; "/" and ".." have none), as valid UTF-8 in
// lower case; empty when the component has no "." or only a leading one.
std::string file_ext_lower(std::string_view path_or_name);

// The lower-case extension of the path or name is one of kSupportedDocExts.
bool is_supported_doc_ext(std::string_view path_or_name);

// The document a launch argument names, or nothing. "file://" URLs become
// paths; other URLs and mail links are no documents; relative paths are taken
// from `cwd` (none without one). The path must have a supported extension
// and something must exist there; it is not made canonical here.
std::optional<std::string> doc_path_from_arg(const std::optional<std::string>& cwd, std::string_view arg);

}  // namespace vb
