/*
 * Decides what a save, export or print may produce, from strings alone and without touching a
 * file. The family of the document's extension selects both the formats offered and the
 * conversions permitted. decide_save_as ties these together: it checks the chosen extension
 * against the offered table, repairs the path if needed, then refuses or names the purpose of the
 * export. Extensions are compared exactly, so callers pass them in lower case and without the dot.
 */
#include "documents/save_rules.h"

#include <glib.h>

#include <charconv>
#include <limits>

#include "documents/doc_paths.h"
#include "platform/gobj.h"

namespace vb {

std::string_view editor_family(std::string_view ext) {
  if (ext == "xlsx" || ext == "xls" || ext == "ods") return "sheet";
  if (ext == "pptx" || ext == "ppt" || ext == "odp") return "slides";
  if (ext == "pdf") return "draw";
  // Any other extension, an empty one included, counts as text.
  return "text";
}

std::vector<std::pair<std::string, std::string>> save_format_table(std::string_view ext) {
  const auto family = editor_family(ext);
  std::vector<std::pair<std::string, std::string>> out;
  if (family == "sheet")
    out = {{"Excel Workbook", "xlsx"}, {"OpenDocument Spreadsheet", "ods"}, {"Excel 97-2003 Workbook", "xls"}};
  else if (family == "slides")
    out = {{"PowerPoint Presentation", "pptx"},
           {"OpenDocument Presentation", "odp"},
           {"PowerPoint 97-2003 Presentation", "ppt"}};
  else if (family == "draw")
    out = {{"PDF", "pdf"}};
  else
    out = {{"Word Document", "docx"}, {"OpenDocument Text", "odt"}, {"Word 97-2003 Document", "doc"}};
  // Moves the document's own format to the front and keeps the others in order: for "ods" the
  // result is ods, xlsx, xls, then PDF. An extension missing from the table, such as "txt", leaves
  // the order as it is.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].second != ext) continue;
    auto own = out[i];
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
    out.insert(out.begin(), own);
    break;
  }
  bool has_pdf = false;
  for (const auto& e : out) has_pdf = has_pdf || e.second == "pdf";
  if (!has_pdf) out.emplace_back("PDF", "pdf");
  return out;
}

// from_chars does not accept a plus sign, so one is removed first; "++5" still fails on the
// second. A minus sign fails too, because the type is unsigned. A number too large for 64 bits
// gives nothing rather than a clipped value, and the end check rejects trailing text such as
// "12a".
std::optional<std::uint64_t> parse_header_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_header_u32(std::string_view text) {
  auto v = parse_header_u64(text);
  // Parsed at 64 bits first, so 4294967296 is seen as too large instead of wrapping to 0.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

namespace {

// The current formats a document of the family may be converted to.
bool conversion_allowed(std::string_view family, std::string_view ext) {
  if (family == "text") return ext == "docx" || ext == "odt";
  if (family == "sheet") return ext == "xlsx" || ext == "ods";
  if (family == "slides") return ext == "pptx" || ext == "odp";
  return false;
}

}  // namespace

// For a docx document, "a.docx" gives save_as, "a.odt" gives convert, and "a.txt" becomes
// "a.txt.docx" with save_as. "a.doc" is in the offered table but not among the permitted
// conversions, so it is refused. With `pdf` set, "a.docx" becomes "a.docx.pdf".
std::variant<SaveChoice, SaveRefusal> decide_save_as(const std::string& chosen, std::string_view doc_ext, bool pdf,
                                                     bool copy_only) {
  SaveChoice c{chosen, file_ext_lower(chosen), ExportPurpose::copy};
  bool allowed = false;
  if (pdf) {
    allowed = c.ext == "pdf";
  } else {
    for (const auto& e : save_format_table(doc_ext)) allowed = allowed || e.second == c.ext;
  }
  if (!allowed) {
    c.ext = pdf ? "pdf" : std::string(doc_ext);
    c.path += "." + c.ext;
  }
  // Runs before the purpose is chosen, so a copy-only save is refused by the same rule. The
  // document's own format and PDF pass without being looked up.
  if (c.ext != doc_ext && c.ext != "pdf" && !conversion_allowed(editor_family(doc_ext), c.ext))
    return SaveRefusal{"Can't save in that format", "This document can't be converted to ." + c.ext + ". Choose ." +
                                                        std::string(doc_ext) +
                                                        ", an OpenDocument format or PDF."};
  // PDF is tested first, so a PDF document saved as PDF is also a copy and never save_as.
  if (c.ext == "pdf" || copy_only)
    c.purpose = ExportPurpose::copy;
  else if (c.ext == doc_ext)
    c.purpose = ExportPurpose::save_as;
  else
    c.purpose = ExportPurpose::convert;
  return c;
}

std::string name_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  // "a.tar.gz" gives "a.tar", while ".profile" stays whole, as cutting at its dot would leave an
  // empty stem.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string print_clean_name(std::string_view doc_name) {
  if (const auto slash = doc_name.rfind('/'); slash != std::string_view::npos) doc_name.remove_prefix(slash + 1);
  const std::string stem = name_stem(doc_name);
  // The loop below steps by whole characters and needs valid UTF-8. Bad bytes become U+FFFD, which
  // is neither alphanumeric nor a mark, so the filter drops it.
  GStr valid_holder(g_utf8_make_valid(stem.data(), static_cast<gssize>(stem.size())));
  std::string out;
  std::size_t kept = 0;
  bool only_space = true;
  // The limit counts kept characters, not bytes or dropped ones, so the result can be longer than
  // 80 bytes.
  for (const char* p = valid_holder.get(); *p && kept < 80; p = g_utf8_next_char(p)) {
    const gunichar ch = g_utf8_get_char(p);
    // Combining marks are kept with the letters they belong to: without its
    // vowel signs a word of many scripts is no longer the same word.
    const bool keep = g_unichar_isalnum(ch) || g_unichar_ismark(ch) || ch == ' ' || ch == '-' ||
                      ch == '_' || ch == '(' || ch == ')' || ch == '.';
    if (!keep) continue;
    // g_unichar_to_utf8 writes at most six bytes and no terminator, so the append relies on the
    // length it returns.
    char buf[6];
    out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(ch, buf)));
    ++kept;
    if (ch != ' ') only_space = false;
  }
  return only_space ? std::string("document") : out;
}

}  // namespace vb
