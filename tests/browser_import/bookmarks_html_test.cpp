// Bookmark HTML files: the exported file of a real browser, the scanning
// rules case by case, and the file errors.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "browser_import/bookmarks_html.h"
#include "browser_import/import.h"
#include "import_test_support.h"

namespace vb::browser_import {
namespace {

using testing::fixture;
using testing::write_file;

using Marks = std::vector<ImportedBookmark>;


// Only the named forms of the first rows and &#39; are replaced; other entities and a lone "&"
// stay as written. Each replacement goes over the text once, so "&amp;amp;" loses one level and
// ends as "&amp;".
TEST(DecodeHtmlEntities, ReplacesInTurn) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"A &amp; B", "A & B"},
      {"&lt;b&gt; &quot;q&quot; it&#39;s", "<b> \"q\" it's"},
      {"&amp;lt;", "<"},  // "&amp;" goes first, so the result is decoded again
      {"&amp;quot;", "\""},
      {"&amp;amp;", "&amp;"},
      {"&nbsp; &#x27; &", "&nbsp; &#x27; &"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
}

// Each expected entry is folder path, title and address. A heading only names a folder; the list
// opened after it puts that name on the path, and the end of a list takes it off again. Closing
// more lists than were opened is harmless. A link without a closing tag takes its address as
// title, and the scan goes on behind its opening tag, so the folder and link after it are still
// found.
TEST(ParseBookmarksHtml, RulesOfTheScan) {
  struct Case {
    const char* name;
    std::string html;
    Marks want;
  };
  const std::vector<Case> cases = {
      {"folder, entity title, end of list",
       "<DL><p><DT><H3>News</H3><DL><p><DT><A HREF=\"https://n.example/\">A &amp; B</A></DL><p>"
       "<DT><A HREF=\"https://top.example/\">Top</A></DL>",
       {{"News", "A & B", "https://n.example/"}, {"", "Top", "https://top.example/"}}},
      {"nested folders joined with slash",
       "<h3>One</h3><dl><h3 x=\"1\">Two</h3><dl><a href=\"http://deep/\">d</a></dl></dl>",
       {{"One/Two", "d", "http://deep/"}}},
      {"empty text takes the address as written",
       "<A HREF=\"https://e.example/?a=1&amp;b=2\"></A>",
       {{"", "https://e.example/?a=1&amp;b=2", "https://e.example/?a=1&b=2"}}},
      {"non-http address skipped",
       "<A HREF=\"javascript:void(0)\">js</A><A HREF=\"ftp://f/\">f</A><A HREF=\"http://h/\">h</A>",
       {{"", "h", "http://h/"}}},
      {"mixed-case attribute skipped", "<A Href=\"https://x/\">x</A>", {}},
      {"upper case attribute preferred over lower case",
       "<a href=\"https://lower/\" HREF=\"https://upper/\">x</a>", {{"", "x", "https://upper/"}}},
      {"single-quoted attribute gives no address", "<A HREF='https://x/'>x</A>", {}},
      {"missing closing quote", "<A HREF=\"https://x/>x</A>", {}},
      {"markers in any letter case", "<dT><h3>F</H3><dL><A HREF=\"https://x/\">x</a></Dl>"
                                     "<a HREF=\"https://y/\">y</A>",
       {{"F", "x", "https://x/"}, {"", "y", "https://y/"}}},
      {"folder name with entities", "<H3>R&amp;D &lt;1&gt;</H3><DL><A HREF=\"http://r/\">r</A>",
       {{"R&D <1>", "r", "http://r/"}}},
      {"end of list with empty stack", "</DL></DL><A HREF=\"http://a/\">a</A>", {{"", "a", "http://a/"}}},
      {"heading without close", "<H3>Open<A HREF=\"http://a/\">a</A>", {{"", "a", "http://a/"}}},
      {"anchor without close keeps the rest",
       "<A HREF=\"http://unclosed/\">u<H3>F</H3><DL><A HREF=\"http://b/\">b",
       {{"", "http://unclosed/", "http://unclosed/"}, {"F", "http://b/", "http://b/"}}},
      {"anchor without a tag end", "<A HREF=\"http://x/\"", {}},
      {"non-ascii text kept", "<A HREF=\"https://ü.example/\">Grüße</A>",
       {{"", "Grüße", "https://ü.example/"}}},
  };
  // The lists are compared whole, so an extra bookmark fails a case just as a missing one does.
  for (const auto& c : cases) EXPECT_EQ(parse_bookmarks_html(c.html), c.want) << c.name;
}

TEST(ParseBookmarksHtml, ExportedFileOfARealBrowser) {
  auto data = import_bookmarks_html(fixture("html/firefox-export-bookmarks.html"));
  // The result is read through below, so the test has to stop here if the import failed.
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->kind, "html");
  EXPECT_TRUE(data->history.empty());
  EXPECT_TRUE(data->tabs.empty());
  EXPECT_FALSE(data->note.has_value());
  // The entries stand in file order. The last three show the path growing shorter as the lists
  // close: "Bookmarks Toolbar/Work/Deep", then "Bookmarks Toolbar/Work", then "Bookmarks Toolbar".
  const Marks want = {
      {"Mozilla Firefox", "Get Help", "https://support.mozilla.org/products/firefox"},
      {"Mozilla Firefox", "Customize Firefox",
       "https://support.mozilla.org/kb/customize-firefox-controls-buttons-and-toolbars?utm_source="
       "firefox-browser&utm_medium=default-bookmarks&utm_campaign=customize"},
      {"Mozilla Firefox", "Get Involved", "https://www.mozilla.org/contribute/"},
      {"Mozilla Firefox", "About Us", "https://www.mozilla.org/about/"},
      {"Bookmarks Toolbar/Work/Deep", "http://127.0.0.1:8765/p2.html", "http://127.0.0.1:8765/p2.html"},
      {"Bookmarks Toolbar/Work", "Page one", "http://127.0.0.1:8765/p1.html"},
      {"Bookmarks Toolbar", "A & B", "https://example.org/tb?a=1&b=2"},
  };
  EXPECT_EQ(data->bookmarks, want);
}

TEST(ParseBookmarksHtml, LargeFileWithoutClosingMarkersStaysLinear) {
  // Thousands of openers with nothing that closes them: each search must not
  // run to the end of the text again.
  std::string html;
  // Each round adds a heading and a link opener but no ">" at all, 800,000 bytes in total.
  // Searching to the end from each of the 200,000 openers would show as a very long run, since
  // only the empty result is checked.
  for (int i = 0; i < 100000; ++i) html += "<h3 <a x";
  auto marks = parse_bookmarks_html(html);
  EXPECT_TRUE(marks.empty());
}

// Linux reports ru_maxrss in units of 1024 bytes, hence the factor. The value is the highest the
// whole process has reached so far and never falls, so memory used by tests that ran earlier in
// the same process counts too.
std::size_t peak_rss_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

TEST(ParseBookmarksHtml, DeepFoldersAndManyLinksShareOneFolderPath) {
  // 40,000 folders never closed, then 30,000 links (a 1.4 MB file): every
  // link is inside the deepest folder. Copying the 80 kB folder path into
  // each bookmark took about 3.6 GB; shared, the file's size bounds it.
  std::string html;
  for (int i = 0; i < 40000; ++i) html += "<DT><H3>f</H3><DL><p>";
  for (int i = 0; i < 30000; ++i) html += "<DT><A HREF=\"http://x/\">x</A>";
  // A folder takes 21 bytes and a link 29, so 840,000 + 870,000 = 1,710,000 bytes pass this floor.
  ASSERT_GT(html.size(), 1'400'000u);
  auto marks = parse_bookmarks_html(html);
  ASSERT_EQ(marks.size(), 30000u);
  // 40,000 names of one letter and the 39,999 slashes between them make 79,999.
  const std::size_t path_size = 40000 * 2 - 1;  // "f/f/.../f"
  EXPECT_EQ(marks.front().folder.size(), path_size);
  EXPECT_EQ(marks.back().folder, marks.front().folder);
  // The path is turned into plain text for one bookmark only; the checks above work on the folder
  // value itself.
  const std::string path = marks.back().folder.str();
  EXPECT_EQ(path.size(), path_size);
  EXPECT_EQ(path.substr(0, 6), "f/f/f/");
  // Far above what the reader needs (tens of MB even under the sanitizers),
  // far below what per-bookmark copies take.
  EXPECT_LT(peak_rss_bytes(), std::size_t{1} << 30);
}

// Each failure must come back as an error in the result. mkdtemp writes the final name over the
// X's in `templ`, so that has to be a writable array, and `dir` can be made from it only after the
// call.
TEST(ImportBookmarksHtml, FileErrors) {
  char templ[] = "/tmp/vb-html-test-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  std::filesystem::path dir(templ);

  auto missing = import_bookmarks_html(dir / "missing.html");
  ASSERT_FALSE(missing.ok());
  // This is the system's own text for a missing file, passed on unchanged.
  EXPECT_EQ(missing.error(), "No such file or directory");

  // 0xFC and 0xDF are "üß" in Latin-1 but not valid UTF-8. The literal is split before "e" because
  // that letter is also a hex digit and would be read as part of the escape.
  write_file(dir / "latin1.html", "<A HREF=\"http://x/\">Gr\xfc\xdf" "e</A>");
  auto latin1 = import_bookmarks_html(dir / "latin1.html");
  ASSERT_FALSE(latin1.ok());
  EXPECT_EQ(latin1.error(), "the file is not UTF-8 text");

  // For a folder given in place of a file only the failure is checked, not its wording.
  auto directory = import_bookmarks_html(dir);
  EXPECT_FALSE(directory.ok());

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vb::browser_import
