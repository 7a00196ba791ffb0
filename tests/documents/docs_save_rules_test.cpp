// Saving without a display: the formats offered, where a chosen path leads,
// the numbers in the page's headers, and print file names.
#include <gtest/gtest.h>

#include "documents/save_rules.h"

namespace vb {
namespace {

// Checks the save rules as pure functions from strings to values, with no window opened and no
// file touched. The format table lists what a document may be saved as, and decide_save_as turns a
// chosen path into either a SaveChoice with path, extension and purpose or a SaveRefusal with a
// message. This helper takes what follows the last dot, case unchanged, to build the expected
// refusal text. Header numbers and print names are separate rules.
std::string file_ext(std::string_view p) { return std::string(p.substr(p.rfind('.') + 1)); }

// Drops the labels but keeps the order, which matters because the document's own format has to
// come first.
std::vector<std::string> exts(std::string_view doc_ext) {
  std::vector<std::string> out;
  for (const auto& e : save_format_table(doc_ext)) out.push_back(e.second);
  return out;
}

TEST(SaveRules, FormatTable) {
  EXPECT_EQ(exts("docx"), (std::vector<std::string>{"docx", "odt", "doc", "pdf"}));
  EXPECT_EQ(exts("ods"), (std::vector<std::string>{"ods", "xlsx", "xls", "pdf"}));
  EXPECT_EQ(exts("ppt"), (std::vector<std::string>{"ppt", "pptx", "odp", "pdf"}));
  EXPECT_EQ(exts("pdf"), (std::vector<std::string>{"pdf"}));
  // An extension without a table of its own gets the text document formats, led by docx.
  EXPECT_EQ(exts("txt"), (std::vector<std::string>{"docx", "odt", "doc", "pdf"}));
  EXPECT_EQ(save_format_table("ods").front().first, "OpenDocument Spreadsheet");
}

TEST(SaveRules, SaveAsDecisions) {
  using P = ExportPurpose;
  struct Case {
    const char* chosen;
    const char* doc_ext;
    bool pdf, copy_only;
    const char* path;  // nullptr: refused
    const char* ext;
    P purpose;
  };
  const Case cases[] = {
      {"/d/Report.odt", "docx", false, false, "/d/Report.odt", "odt", P::convert},
      {"/d/Report.docx", "docx", false, false, "/d/Report.docx", "docx", P::save_as},
      {"/d/Report.DOCX", "docx", false, false, "/d/Report.DOCX", "docx", P::save_as},
      {"/d/Report.doc", "docx", false, false, nullptr, "", P::copy},
      {"/d/Old copy.doc", "doc", false, false, "/d/Old copy.doc", "doc", P::save_as},
      {"/d/Old.docx", "doc", false, false, "/d/Old.docx", "docx", P::convert},
      {"/d/notes", "docx", false, false, "/d/notes.docx", "docx", P::save_as},
      {"/d/report.txt", "docx", false, false, "/d/report.txt.docx", "docx", P::save_as},
      {"/d/notes.PDF", "docx", true, false, "/d/notes.PDF", "pdf", P::copy},
      {"/d/notes.docx", "docx", true, false, "/d/notes.docx.pdf", "pdf", P::copy},
      {"/d/Plan.pdf", "docx", false, false, "/d/Plan.pdf", "pdf", P::copy},
      {"/d/Plan.docx", "docx", false, true, "/d/Plan.docx", "docx", P::copy},
      {"/d/Plan.odt", "docx", false, true, "/d/Plan.odt", "odt", P::copy},
      {"/d/Sheet.xlsx", "ods", false, false, "/d/Sheet.xlsx", "xlsx", P::convert},
      {"/d/Sheet.xls", "ods", false, false, nullptr, "", P::copy},
  };
  for (const auto& c : cases) {
    // The document's own format gives save_as, another gives convert, and PDF or the copy flag
    // gives copy. An ending that isn't offered stays in the name: "report.txt" becomes
    // "report.txt.docx". Endings match in any case and the path keeps its spelling. The old
    // formats doc and xls are refused unless the document already has that format.
    const auto got = decide_save_as(c.chosen, c.doc_ext, c.pdf, c.copy_only);
    if (!c.path) {
      ASSERT_TRUE(std::holds_alternative<SaveRefusal>(got)) << c.chosen;
      const auto& r = std::get<SaveRefusal>(got);
      EXPECT_EQ(r.title, "Can't save in that format");
      EXPECT_NE(r.text.find("converted to ." + file_ext(c.chosen) + ". Choose ." + c.doc_ext + ","),
                std::string::npos)
          << r.text;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<SaveChoice>(got)) << c.chosen;
    const auto& s = std::get<SaveChoice>(got);
    EXPECT_EQ(s.path, c.path) << c.chosen;
    EXPECT_EQ(s.ext, c.ext) << c.chosen;
    EXPECT_EQ(s.purpose, c.purpose) << c.chosen;
  }
}

TEST(SaveRules, HeaderNumbers) {
  EXPECT_EQ(parse_header_u32("+7"), 7u);
  EXPECT_EQ(parse_header_u32("7"), 7u);
  // One leading plus is allowed, but no space, minus or tail. 4294967296 is 2^32, one more than
  // fits, and must fail rather than wrap to 0.
  for (const char* bad : {"7x", "", "+", "-1", " 7", "++7", "4294967296"})
    EXPECT_FALSE(parse_header_u32(bad)) << bad;
  EXPECT_EQ(parse_header_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(parse_header_u64("18446744073709551616"));
}

TEST(SaveRules, PrintNames) {
  EXPECT_EQ(print_clean_name("Quarterly report: Q3.docx"), "Quarterly report Q3");
  EXPECT_EQ(print_clean_name("/home/a/\u0939\u093f\u0928\u094d\u0926\u0940 \u0967.docx"),
            "\u0939\u093f\u0928\u094d\u0926\u0940 \u0967");
  // The name is cut to 80 characters after the extension is gone.
  EXPECT_EQ(print_clean_name(std::string(200, 'a') + ".docx"), std::string(80, 'a'));
  EXPECT_EQ(print_clean_name("***.docx"), "document");
  // If cleaning leaves nothing but spaces, the fallback name is used, so the file name is never
  // empty.
  EXPECT_EQ(print_clean_name(" : .docx"), "document");
  // Only the last path part is used, so folders in a document's name can't move the print file
  // elsewhere.
  EXPECT_EQ(print_clean_name("../../etc/passwd"), "passwd");
  EXPECT_EQ(print_clean_name("a.b.docx"), "a.b");
}

}  // namespace
}  // namespace vb
