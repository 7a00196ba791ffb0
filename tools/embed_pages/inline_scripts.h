#pragma once
// Finds the inline script elements of an HTML page, as the browser's parser
// would see them, so their hashes can be allowed by the page's policy.

#include <string>
#include <string_view>
#include <vector>

namespace vb::embed {

// The text of every <script> element without a src attribute, in document
// order, with line ends normalised to "\n" as the HTML parser does before a
// script's text is hashed. Comments are skipped, and so is the raw text of
// elements whose content is never markup (style, textarea, title).
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace vb::embed
