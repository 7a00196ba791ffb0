// The embedded page set and the page requests answered from it, against a
// set the build tool made from tests/main/fixture_dist.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main/app_config.h"
#include "main/app_config_pages.h"
#include "common/build_config.h"
#include "platform/gobj.h"

namespace vb::app_config {
// These are declared by hand, so namespace, name and parameters must match the definitions exactly
// or the test fails to link.
const PageSet& fixture_page_set();
const PageSet& empty_page_set();
}  // namespace vb::app_config

namespace {

using namespace vb::app_config;
namespace fs = std::filesystem;

// The fixtures are read from the source tree while the test runs, so the checkout must still be at
// the path the build recorded.
const fs::path kFixture = fs::path(VB_SOURCE_DIR) / "tests/main/fixture_dist";

// Takes a path as the page set spells it, with a leading slash. The slash is cut off because
// joining an absolute path with operator/ would discard kFixture. Binary mode keeps CRLF line ends
// intact, and a file that cannot be opened records a test failure and yields an empty string.
std::string read_fixture(const std::string& path) {
  std::ifstream in(kFixture / path.substr(1), std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fixture file as the build embeds it: the service origin in place of
// its mark in pages and scripts.
std::string as_built(const std::string& path) {
  std::string text = read_fixture(path);
  if (!path.ends_with(".html") && !path.ends_with(".js")) return text;
  const std::string mark = "@SERVICE_ORIGIN@";
  const std::string origin(vb::build::kServiceOrigin);
  // The step past the inserted origin keeps the replacement from being searched again. With a mark
  // at 10 and an origin of 20 characters, the next search starts at 30.
  for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += origin.size())
    text.replace(at, mark.size(), origin);
  return text;
}

// Computed with GLib, apart from the build tool's own hashing.
std::string sha256_source(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 digest[32];
  // In and out value: GLib reads it as the room in the buffer and sets it to the bytes written,
  // which is the length the encoder then uses.
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  vb::GStr b64(g_base64_encode(digest, len));
  // The single quotes belong to the CSP source expression. The 32 digest bytes become 44 base64
  // characters, so the result is 53 characters long.
  return "'sha256-" + std::string(b64.get()) + "'";
}

// The name is compared with case, and the first match wins. A missing header and one with an empty
// value both give "", so callers can test presence with empty().
std::string header(const vb::platform::Asset& asset, const std::string& name) {
  for (const auto& [n, v] : asset.headers) {
    if (n == name) return v;
  }
  return "";
}

// The head stops inside the script-src directive so that hashes, each led by a space, can follow
// 'self'; the tail opens with the semicolon that ends the directive. The tests compare whole
// policies, so rewording or reordering a directive in content_security_policy() means changing
// these too.
const std::string kPolicyHead =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; script-src 'self'";
const std::string kPolicyTail = "; connect-src 'self' " + std::string(vb::build::kServiceOrigin);

// The three script files of the fixture, in path order.
std::string script_file_hashes() {
  // The raw files are hashed without as_built, so the expected value holds only while none of the
  // three contains the origin mark.
  return " " + sha256_source(read_fixture("/browser/core.js")) + " " +
         sha256_source(read_fixture("/browser/page.js")) + " " + sha256_source(read_fixture("/start.js"));
}

// The cases cover an exact path, a path lacking ".html", a folder answered by its index.html, and
// the fall back to the root page. "/nothing.js" shows that the type follows the file served, not
// the one requested.
TEST(PageSet, RequestsResolveToTheFirstMatchingPath) {
  auto resolve = make_asset_resolver(fixture_page_set(), content_security_policy());
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  } const cases[] = {
      {"/browser/settings", "/browser/settings.html", "text/html; charset=utf-8"},
      {"/browser/settings.html", "/browser/settings.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/nothing.js", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/browser/", "/index.html", "text/html; charset=utf-8"},
      {"/browser/page.js", "/browser/page.js", "text/javascript; charset=utf-8"},
      {"/browser/pages.css", "/browser/pages.css", "text/css; charset=utf-8"},
      {"/browser/mark.svg", "/browser/mark.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = resolve(c.request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->body, read_fixture(c.served));
    EXPECT_EQ(asset->content_type, c.type);
    const bool html = std::string(c.served).ends_with(".html");
    EXPECT_EQ(header(*asset, "Content-Security-Policy").empty(), !html);
    // The count is exact: a page carries the policy and no other header, and other files carry
    // none.
    EXPECT_EQ(asset->headers.size(), html ? 1u : 0u);
  }
}

// The browser's pages also refuse to be shown inside another page.
TEST(PageSet, HistoryPolicyNamesItsInlineScriptAndEveryScriptFile) {
  auto asset = make_asset_resolver(fixture_page_set(), content_security_policy())("/browser/history.html");
  ASSERT_TRUE(asset.has_value());
  // The hash covers each byte between the tags, including the first newline and the indentation,
  // so a whitespace change in the fixture page must be repeated here.
  const std::string inline_script =
      "\n  const list = document.getElementById(\"list\");\n  list.textContent = \"no history yet\";\n"
      "  document.title = \"history-ok\";\n";
  EXPECT_EQ(header(*asset, "Content-Security-Policy"), kPolicyHead + script_file_hashes() + " " +
                                                           sha256_source(inline_script) + kPolicyTail +
                                                           "; frame-ancestors 'none'");
}

TEST(PageSet, PagesWithoutInlineScriptsGetOnlyTheFileHashes) {
  auto asset = make_asset_resolver(fixture_page_set(), content_security_policy())("/index.html");
  ASSERT_TRUE(asset.has_value());
  // The full comparison also shows that the root page gets no frame-ancestors directive, unlike
  // the history page.
  EXPECT_EQ(header(*asset, "Content-Security-Policy"), kPolicyHead + script_file_hashes() + kPolicyTail);
}

// Inline scripts are found as the browser's parser finds them: line ends
// normalised, tag names in any case, "src" only as a whole attribute name,
// and nothing inside comments or style text.
TEST(PageSet, InlineScriptsAreHashedAsTheBrowserSeesThem) {
  const PageFile* page = find_page(fixture_page_set(), "/browser/corners.html");
  ASSERT_NE(page, nullptr);
  // The fixture has CRLF line ends, but the expected text has plain newlines. The second script
  // splits its closing tag across two strings because a whole one would end the element early.
  const std::vector<std::string> expected = {
      sha256_source("\ndocument.title = \"corners-ok\";\nvar corners = 1;\n"),
      sha256_source("let a = \"</scr\" + \"ipt>\";"),
  };
  // Checked first so that the loop cannot index past the end. Hashes are compared by position, so
  // their order counts.
  ASSERT_EQ(page->inline_hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(page->inline_hashes[i], expected[i]);

  const PageFile* history = find_page(fixture_page_set(), "/browser/history.html");
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->inline_hashes.size(), 1u);  // the commented-out one is not a script
}

TEST(PageSet, PagesCarryTheBuildsServiceOrigin) {
  const PageFile* page = find_page(fixture_page_set(), "/browser/service.html");
  ASSERT_NE(page, nullptr);
  const std::string script = "document.title = 'origin:" + std::string(vb::build::kServiceOrigin) + "';";
  EXPECT_NE(decompress_page(*page)->find(script), std::string::npos);
  ASSERT_EQ(page->inline_hashes.size(), 1u);
  EXPECT_EQ(page->inline_hashes[0], sha256_source(script));

  // The program's own pages: no mark is left, and the pages that link to
  // the service name the build's origin.
  for (const PageFile& file : dist_page_set().files) {
    const auto text = decompress_page(file);
    ASSERT_TRUE(text) << file.path;
    EXPECT_EQ(text->find("@SERVICE_ORIGIN@"), std::string::npos) << file.path;
  }
  for (const char* path : {"/browser/newtab.html", "/browser/settings.html"}) {
    const PageFile* own = find_page(dist_page_set(), path);
    ASSERT_NE(own, nullptr) << path;
    // This matches the declaration literally, so changing its spacing or quotes in either page
    // breaks the test.
    EXPECT_NE(decompress_page(*own)->find("var ORIGIN = '" + std::string(vb::build::kServiceOrigin) + "';"),
              std::string::npos)
        << path;
  }
}

TEST(PageSet, IndexFindsEveryFileByItsExactPathOnly) {
  const PageSet& set = fixture_page_set();
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(kFixture)) {
    if (entry.is_regular_file()) on_disk.push_back("/" + fs::relative(entry.path(), kFixture).generic_string());
  }
  // Equal counts, together with finding each disk path below, rule out embedded files that have no
  // source.
  ASSERT_EQ(set.files.size(), on_disk.size());
  for (const auto& path : on_disk) {
    const PageFile* file = find_page(set, path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->path, path);
    EXPECT_EQ(decompress_page(*file), as_built(path)) << path;
  }
  // Near misses must fail here, even "/", which the resolver does answer: falling back is the
  // resolver's work, not that of find_page.
  for (const char* absent : {"", "/", "/INDEX.html", "/index.htm", "index.html", "/index.html/", "/browser"}) {
    EXPECT_EQ(find_page(set, absent), nullptr) << absent;
  }
  // A new script in the fixture folder has to be added to script_file_hashes() as well as to this
  // count.
  EXPECT_EQ(set.script_hashes.size(), 3u);
}

// Even the fall back to /index.html has nothing to find, so the resolver returns no asset.
TEST(PageSet, EmptyFolderGivesAnEmptySetThatAnswersNotFound) {
  EXPECT_TRUE(empty_page_set().files.empty());
  auto resolve = make_asset_resolver(empty_page_set(), content_security_policy());
  EXPECT_FALSE(resolve("/").has_value());
  EXPECT_FALSE(resolve("/index.html").has_value());
}

TEST(PageSet, CorruptStreamIsNotServed) {
  static constexpr unsigned char kGarbage[] = {0xff, 0xff, 0xff, 0xff};
  // The arrays are static because a constexpr object may refer only to objects with static
  // storage.
  static constexpr PageFile kFiles[] = {{"/index.html", kGarbage, 10, {}}};
  static constexpr std::uint16_t kSlots[] = {1, 1};
  const PageSet set{kFiles, {}, kSlots, 0};
  EXPECT_FALSE(decompress_page(kFiles[0]).has_value());
  // A page that is listed but does not decompress gives no asset, rather than an empty body.
  EXPECT_FALSE(make_asset_resolver(set, "script-src 'self'")("/index.html").has_value());
}

TEST(PageSet, HashesJoinTheScriptSrcDirective) {
  static constexpr std::string_view kFileHashes[] = {"'sha256-A'", "'sha256-B'"};
  // 'sha256-A' repeats a file hash on purpose: file hashes go in first, then inline ones not yet
  // present, giving A, B, C.
  static constexpr std::string_view kInline[] = {"'sha256-C'", "'sha256-A'"};
  const PageFile page{"/p.html", {}, 0, kInline};
  const PageSet set{{}, kFileHashes, {}, 0};
  struct Case {
    const char* policy;
    const char* expected;
  } const cases[] = {
      {"default-src 'self'; script-src 'self'; img-src data:",
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'; img-src data:"},
      {"script-src 'self'", "script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'"},
      {"img-src data:;  Script-Src 'self'  ; x", "img-src data:;  Script-Src 'self' 'sha256-A' 'sha256-B' 'sha256-C'  ; x"},
      {"script-src-elem 'self'; script-src 'none'",
       "script-src-elem 'self'; script-src 'none' 'sha256-A' 'sha256-B' 'sha256-C'"},
      // Without a script-src directive the policy is left as it is.
      {"default-src 'self'", "default-src 'self'"},
  };
  // The directive name matches in any case but only as a whole, so script-src-elem is passed over.
  // Hashes go right after the last source, before any trailing blanks, and the rest of the policy
  // keeps its spacing.
  for (const auto& c : cases) EXPECT_EQ(page_policy(c.policy, set, page), c.expected) << c.policy;
}

TEST(PageSet, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } const cases[] = {
      {"/a.html", "text/html; charset=utf-8"},   {"/a/b.js", "text/javascript; charset=utf-8"},
      {"/c.css", "text/css; charset=utf-8"},     {"/m.svg", "image/svg+xml"},
      {"/font.woff2", "application/octet-stream"}, {"/html", "application/octet-stream"},
  };
  // "/html" has no dot and so no extension; it gets the same general type as the unlisted
  // ".woff2".
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
