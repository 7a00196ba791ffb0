// The display-free rules and record changes of downloads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "browser/browser_state.h"
#include "browser/download_records.h"
#include "browser/download_rules.h"
#include "support/temp_files.h"

namespace vb::browser {
namespace {

using vb::test::TempDir;
using vb::test::write_text;

// The name is what follows the last slash. A trailing slash, an empty path, "." and ".." leave
// nothing usable, so "download" stands in, while a leading dot is kept. Valid UTF-8 passes
// unchanged, but the lone byte ff becomes the replacement character, ef bf bd.
TEST(DownloadRules, NameFromTheProposedDestination) {
  struct Case {
    std::string proposed;
    std::string name;
  } cases[] = {
      {"/home/u/Downloads/report.pdf", "report.pdf"},
      {"report.pdf", "report.pdf"},
      {"/home/u/Downloads/", "download"},
      {"", "download"},
      {"/home/u/Downloads/..", "download"},
      {"/home/u/Downloads/.", "download"},
      {"/x/.hidden", ".hidden"},
      {"/x/caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"/x/bad\xff.txt", "bad\xef\xbf\xbd.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.proposed), c.name) << c.proposed;
}

// An id is the start time in milliseconds, written in decimal and raised past ids already in the
// list. With ...000 and ...001 taken, asking for ...000 gives ...002. It is not simply the highest
// id plus one: 1699999999999 and 1700000000005 are free and come back as asked.
TEST(DownloadRules, IdsStayApartWithinOneMillisecond) {
  std::vector<Download> list;
  EXPECT_EQ(next_download_id(list, 1700000000000), "1700000000000");
  Download a, b;
  a.id = "1700000000000";
  b.id = "1700000000001";
  // The newer record stands first, the same order in which add_download keeps its list.
  list = {b, a};
  EXPECT_EQ(next_download_id(list, 1700000000000), "1700000000002");
  EXPECT_EQ(next_download_id(list, 1699999999999), "1699999999999");
  EXPECT_EQ(next_download_id(list, 1700000000005), "1700000000005");

  // Both downloads start at time 42, so the second has to move on to id 43.
  Browser state(BrowserEnv{});
  const auto first = add_download(state, "https://a.test/x", "/d/x", "x", false, 42);
  const auto second = add_download(state, "https://a.test/y", "/d/y", "y", true, 42);
  EXPECT_EQ(first, "42");
  EXPECT_EQ(second, "43");
  // The ASSERT inside the lambda returns from the lambda alone. It still guards the indexing below
  // it when the list has the wrong length.
  state.downloads.with([](std::vector<Download>& l) {
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].id, "43");  // newest first
    EXPECT_TRUE(l[0].is_private);
    EXPECT_EQ(l[0].state, "progress");
    // Only the id was raised to 43; the start time stays the true 42, so the two must not be used
    // for each other.
    EXPECT_EQ(l[0].started, 42);
  });
}

// The parent folder is compared with the Downloads folder, ignoring a slash at its end. Only an
// exact match is shortened to "Downloads"; a folder below it is written out in full. In the last
// case the path ends in a slash and so has no file name: "File" takes its place and the folder
// named is /home/u.
TEST(DownloadRules, NoticeSaysWhereTheFileWent) {
  struct Case {
    std::string path;
    // Empty when no Downloads folder is known; the notice then gives the file's folder in full.
    std::optional<std::string> downloads;
    std::string body;
  } cases[] = {
      {"/home/u/Downloads/a.pdf", "/home/u/Downloads", "a.pdf saved to Downloads"},
      {"/home/u/Downloads/a.pdf", "/home/u/Downloads/", "a.pdf saved to Downloads"},
      {"/tmp/a.pdf", "/home/u/Downloads", "a.pdf saved to /tmp"},
      {"/tmp/a.pdf", std::nullopt, "a.pdf saved to /tmp"},
      {"/home/u/Downloads/sub/a.pdf", "/home/u/Downloads", "a.pdf saved to /home/u/Downloads/sub"},
      {"/home/u/Downloads/", "/elsewhere", "File saved to /home/u"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_notice_body(c.path, c.downloads), c.body) << c.path;
}

// A retry continues a file only if it is a regular file of exactly the recorded size: own.bin with
// 1000 of 1000 bytes goes on at offset 1000. grown.bin has 1200 bytes against 1000 recorded, so
// the retry moves to "grown (1).bin" and starts at 0. The number goes before the extension, or at
// the end when there is none, as with "folder (1)".
TEST(DownloadRules, RetryWritesOnlyToAFileStillItsOwn) {
  TempDir dir("vb-dl");
  write_text(dir.at("own.bin"), std::string(1000, 'a'));
  write_text(dir.at("grown.bin"), std::string(1200, 'a'));
  write_text(dir.at("other.txt"), "someone else's");
  // The text behind this link is 14 bytes long, the same as the count recorded for link.txt below.
  // A size check that follows links would therefore accept it.
  ASSERT_EQ(symlink(dir.at("other.txt").c_str(), dir.at("link.txt").c_str()), 0);
  // A folder recorded with 0 bytes must not pass for an empty download.
  ASSERT_EQ(mkdir(dir.at("folder").c_str(), 0700), 0);
  // A link with exactly the recorded size still is not the download.
  write_text(dir.at("same.bin"), std::string(14, 'b'));
  ASSERT_EQ(symlink(dir.at("same.bin").c_str(), dir.at("samelink.bin").c_str()), 0);
  struct Case {
    std::string name;
    std::uint64_t bytes;
    std::string path;
    std::uint64_t offset;
    bool renamed;
  } cases[] = {
      {"own.bin", 1000, "own.bin", 1000, false},         {"missing.bin", 1000, "missing.bin", 0, false},
      {"grown.bin", 1000, "grown (1).bin", 0, true},     {"link.txt", 14, "link (1).txt", 0, true},
      {"samelink.bin", 14, "samelink (1).bin", 0, true}, {"folder", 0, "folder (1)", 0, true},
  };
  for (const auto& c : cases) {
    auto t = retry_target(dir.at(c.name), c.bytes);
    // This has to be an ASSERT, because the lines after it dereference the result.
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->path, dir.at(c.path)) << c.name;
    EXPECT_EQ(t->offset, c.offset) << c.name;
    EXPECT_EQ(t->renamed, c.renamed) << c.name;
  }
}

// After a restart the engine's bytes sit in its part file beside an empty
// destination; the retry goes on with them under the download's own name
// and leaves nothing behind. A file the user put there is never touched.
TEST(DownloadRules, RetryAfterARestartKeepsItsOwnNameAndLeavesNoPartFile) {
  TempDir dir("vb-dl");
  // The suffix goes after the whole file name, extension included: "a.iso" has its part file at
  // "a.iso.wkdownload".
  const std::string part = ".wkdownload";
  struct Case {
    const char* what;
    std::string name;
    // An empty optional means no file at all, while "" creates an empty one. Both must lead to the
    // part file's bytes.
    std::optional<std::string> file;  // what stands at the record's path
    std::optional<std::string> part;  // the engine's part file
    // This count may lag behind the disk. In b.iso the record says 500 but the part file holds 700
    // bytes, and the retry goes on from 700.
    std::uint64_t recorded;
    std::string path;  // where the retry writes
    std::uint64_t offset;
    std::string content;  // of `path` before the retry writes
  } cases[] = {
      {"restart: empty file and part file", "a.iso", "", std::string(700, 'p'), 0, "a.iso", 700,
       std::string(700, 'p')},
      {"restart after the list was saved", "b.iso", "", std::string(700, 'p'), 500, "b.iso", 700,
       std::string(700, 'p')},
      {"part file without its empty file", "c.iso", std::nullopt, std::string(300, 'p'), 0, "c.iso", 300,
       std::string(300, 'p')},
      {"empty file alone", "d.iso", "", std::nullopt, 500, "d.iso", 0, ""},
      {"empty part file", "e.iso", "", "", 0, "e.iso", 0, ""},
      {"own bytes and a stale part file", "f.iso", std::string(1000, 'r'), std::string(50, 'p'), 1000,
       "f.iso", 1000, std::string(1000, 'r')},
      {"the user's file: the part goes beside it", "g.txt", "the user's", std::string(300, 'p'), 0,
       "g (1).txt", 300, std::string(300, 'p')},
  };
  for (const auto& c : cases) {
    if (c.file) write_text(dir.at(c.name), *c.file);
    if (c.part) write_text(dir.at(c.name + part), *c.part);
    // The call changes the disk as well as choosing a path: by the time it returns, a part file's
    // bytes have been moved to the chosen path or the stale part file has been dropped. The checks
    // below therefore read the folder after it.
    auto t = retry_target(dir.at(c.name), c.recorded);
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(t->path, dir.at(c.path)) << c.what;
    EXPECT_EQ(t->offset, c.offset) << c.what;
    EXPECT_EQ(t->renamed, c.path != c.name) << c.what;
    EXPECT_EQ(vb::test::read_text(t->path), c.content) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.at(c.name + part))) << c.what;
    // Only g.txt gets another name here. That row has a file, so dereferencing c.file is valid.
    if (c.path != c.name) EXPECT_EQ(vb::test::read_text(dir.at(c.name)), *c.file) << c.what;
  }
}

// A retry of a file that holds 1,000 bytes asks for "bytes=1000-"; where
// the answer's bytes go depends on where its content range starts.
TEST(DownloadRules, RetryAnswerTable) {
  const std::optional<std::uint64_t> none;
  // A 206 must carry a well-formed range that starts at the offset or at 0. Refused are an end
  // before the start (1000-999), an end not below the complete length (1499/1499), trailing
  // characters, another unit than bytes, and a number too large for 64 bits. Letter case and extra
  // spaces do not matter. A 200 rewrites the file whatever its range says, and the other statuses
  // in the table are refused.
  struct Case {
    long status;
    std::uint64_t offset;
    std::optional<std::string_view> range;
    RetryWrite write;
    // How many bytes of the existing file stay in front of the answer's body: 1000 when appending,
    // 0 when rewriting or refusing.
    std::uint64_t count;
    // The number after the slash of an accepted range. It is empty for "*" and for a 200, even one
    // that carries a range.
    std::optional<std::uint64_t> complete;
    bool refused;
  } cases[] = {
      {206, 1000, "bytes 1000-1499/1500", RetryWrite::append, 1000, 1500, false},
      {206, 1000, "bytes 1000-1199/*", RetryWrite::append, 1000, none, false},
      {206, 1000, "Bytes  1000-1499/1500 ", RetryWrite::append, 1000, 1500, false},
      // The whole file from its start: rewritten, not appended after the 1,000.
      {206, 1000, "bytes 0-1499/1500", RetryWrite::rewrite, 0, 1500, false},
      {206, 0, "bytes 0-1499/1500", RetryWrite::rewrite, 0, 1500, false},
      {206, 1000, "bytes 500-1499/1500", RetryWrite::refuse, 0, none, true},
      {206, 1000, "bytes 1001-1499/1500", RetryWrite::refuse, 0, none, true},
      {206, 1000, std::nullopt, RetryWrite::refuse, 0, none, true},
      {206, 0, std::nullopt, RetryWrite::refuse, 0, none, true},
      {206, 1000, "bytes */1500", RetryWrite::refuse, 0, none, true},
      {206, 1000, "bytes 1000-999/1500", RetryWrite::refuse, 0, none, true},
      {206, 1000, "bytes 1000-1499/1499", RetryWrite::refuse, 0, none, true},
      {206, 1000, "bytes 1000-1499/1500x", RetryWrite::refuse, 0, none, true},
      {206, 1000, "items 1000-1499/1500", RetryWrite::refuse, 0, none, true},
      {206, 1000, "bytes 1000-99999999999999999999/*", RetryWrite::refuse, 0, none, true},
      {200, 1000, std::nullopt, RetryWrite::rewrite, 0, none, false},
      {200, 1000, "bytes 1000-1499/1500", RetryWrite::rewrite, 0, none, false},
      {200, 0, std::nullopt, RetryWrite::rewrite, 0, none, false},
      {404, 1000, std::nullopt, RetryWrite::refuse, 0, none, true},
      {416, 1000, "bytes */1000", RetryWrite::refuse, 0, none, true},
      {302, 0, std::nullopt, RetryWrite::refuse, 0, none, true},
  };
  for (const auto& c : cases) {
    const auto s = retry_start(c.status, c.offset, c.range);
    const std::string what = std::to_string(c.status) + " " + std::string(c.range.value_or("-"));
    EXPECT_EQ(s.write, c.write) << what;
    EXPECT_EQ(s.count, c.count) << what;
    EXPECT_EQ(s.complete, c.complete) << what;
    // The error text is filled exactly when the answer is refused, so a caller can test either
    // one.
    EXPECT_EQ(s.error.empty(), !c.refused) << what;
  }
  EXPECT_EQ(retry_start(404, 1000, std::nullopt).error, "HTTP 404");
  // The complete length decides "incomplete" when a 206 gives it.
  const auto ranged = retry_start(206, 1000, "bytes 1000-1199/1500");
  // The answer's own complete length wins over arithmetic: 1000 kept plus a body of 200 makes
  // 1200, but the range says 1500, so stopping at 1200 is incomplete.
  EXPECT_EQ(retry_total(ranged, 200), 1500u);
  EXPECT_EQ(retry_end_error(1200, retry_total(ranged, 200)), "incomplete");
  // With "*" as the length, the total is the kept bytes plus the body: 1000 + 500 = 1500.
  EXPECT_EQ(retry_total(retry_start(206, 1000, "bytes 1000-1499/*"), 500), 1500u);
  EXPECT_EQ(retry_total(retry_start(200, 0, std::nullopt), 500), 500u);
  // With neither a complete length nor a body length the total is 0, meaning unknown.
  // retry_end_error then has nothing to compare with and reports no error, as the last check here
  // shows for 7 bytes.
  EXPECT_EQ(retry_total(retry_start(200, 0, std::nullopt), std::nullopt), 0u);
  EXPECT_EQ(retry_end_error(1499, 1500), "incomplete");
  EXPECT_EQ(retry_end_error(1500, 1500), std::nullopt);
  EXPECT_EQ(retry_end_error(7, 0), std::nullopt);
}

// A domain without a leading dot matches that host alone, in any letter case; with the dot it also
// covers subdomains, but not evilsite-a.test, which merely ends in the same letters. A path
// matches at a slash boundary, so "/files" covers "/files/a.bin" and not "/filesystem/a.bin".
// Secure cookies need https.
TEST(DownloadRules, CookiesGoOnlyWhereTheBrowserWouldSendThem) {
  const StoredCookie host_only{"h", "1", "site-a.test", "/", false};
  const StoredCookie domain{"d", "2", ".site-a.test", "/", false};
  const StoredCookie secure{"s", "3", "site-a.test", "/", true};
  const StoredCookie pathed{"p", "4", "site-a.test", "/files", false};
  const StoredCookie other{"o", "5", "site-b.test", "/", false};
  struct Case {
    StoredCookie cookie;
    std::string url;
    bool sent;
  } cases[] = {
      {host_only, "https://site-a.test/x", true},
      {host_only, "https://sub.site-a.test/x", false},
      {domain, "https://sub.site-a.test/x", true},
      {domain, "https://site-a.test/x", true},
      {domain, "https://evilsite-a.test/x", false},
      {secure, "https://site-a.test/x", true},
      {secure, "http://site-a.test/x", false},
      {pathed, "https://site-a.test/files", true},
      {pathed, "https://site-a.test/files/a.bin", true},
      {pathed, "https://site-a.test/filesystem/a.bin", false},
      {pathed, "https://site-a.test/a.bin", false},
      {other, "https://site-a.test/x", false},
      {host_only, "ftp://site-a.test/x", false},
      {host_only, "https://SITE-A.test/x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cookie_applies(c.cookie, c.url), c.sent) << c.cookie.name << " " << c.url;

  const std::vector<StoredCookie> jar = {host_only, secure, pathed, other};
  // Matching cookies keep the order of the jar. When none match, the result is an empty optional
  // rather than an empty header.
  EXPECT_EQ(retry_cookie_header(jar, "https://site-a.test/files/a.bin"), "h=1; s=3; p=4");
  EXPECT_EQ(retry_cookie_header(jar, "http://site-a.test/files/a.bin"), "h=1; p=4");
  EXPECT_EQ(retry_cookie_header(jar, "https://site-c.test/"), std::nullopt);

  // A true first argument gives no address to look cookies up for, even with https. Otherwise the
  // fragment is cut off, and blob: and data: addresses give nothing.
  EXPECT_EQ(retry_cookie_address(true, "https://site-a.test/a.bin"), std::nullopt);
  EXPECT_EQ(retry_cookie_address(false, "https://site-a.test/a.bin#x"), "https://site-a.test/a.bin");
  EXPECT_EQ(retry_cookie_address(false, "blob:https://site-a.test/1"), std::nullopt);
  EXPECT_EQ(retry_cookie_address(false, "data:text/plain,hi"), std::nullopt);
}

TEST(DownloadRecords, FinishMatchesTheFirstRunningRecordByPathOrAddress) {
  TempDir dir("vb-dl");
  write_text(dir.at("a.bin"), "12345");
  Browser b(BrowserEnv{});
  // Both records ask for time 10, so the second gets id 11. New records go to the front, which
  // puts a.bin at index 1 and "a (1).bin" at index 0.
  add_download(b, "https://a.test/a.bin", dir.at("a.bin"), "a.bin", false, 10);          // id 10, oldest
  add_download(b, "https://a.test/a.bin", dir.at("a (1).bin"), "a (1).bin", false, 10);  // 11
  // By path: the older of the two with the same address.
  EXPECT_TRUE(finish_download(b, dir.at("a.bin"), "https://a.test/a.bin", true));
  b.downloads.with([&](std::vector<Download>& l) {
    EXPECT_EQ(l[1].state, "done");
    // The count is the size of the file on disk, the five characters written above.
    EXPECT_EQ(l[1].bytes, 5u);
    EXPECT_EQ(l[0].state, "progress");
  });
  // Without a path, by address: the one still running.
  EXPECT_TRUE(finish_download(b, std::nullopt, "https://a.test/a.bin", false));
  b.downloads.with([&](std::vector<Download>& l) { EXPECT_EQ(l[0].state, "failed"); });
  // Both records have ended by now, so the same address no longer finds one to finish.
  EXPECT_FALSE(finish_download(b, std::nullopt, "https://a.test/a.bin", true));
  // The progress round stops once the record no longer runs.
  EXPECT_FALSE(note_download_progress(b, "10"));
  // An unknown id gives the same answer as an ended record, so a removed download stops its
  // progress round too.
  EXPECT_FALSE(note_download_progress(b, "99"));
}

TEST(DownloadRecords, ProgressAndRetryStates) {
  TempDir dir("vb-dl");
  Browser b(BrowserEnv{});
  const auto id = add_download(b, "https://a.test/b.bin", dir.at("b.bin"), "b.bin", false, 5);
  write_text(dir.at("b.bin"), std::string(300, 'x'));
  // Progress is read from the size of the file at the record's path, not passed in: the 300 bytes
  // written above become the count.
  EXPECT_TRUE(note_download_progress(b, id));
  b.downloads.with([&](std::vector<Download>& l) { EXPECT_EQ(l[0].bytes, 300u); });
  // A running download cannot be retried on top of itself.
  EXPECT_FALSE(begin_retry(b, id));
  set_download_state(b, id, "failed", 300);
  auto source = begin_retry(b, id);
  ASSERT_TRUE(source);
  // begin_retry hands back the count and address the retry needs to resume.
  EXPECT_EQ(source->bytes, 300u);
  EXPECT_EQ(source->url, "https://a.test/b.bin");
  update_download_state(b, id, 300, true, 900);
  // The flag says whether the last argument is a total. With false the 0 is ignored, and the 900
  // set by the call before remains.
  update_download_state(b, id, 600, false, 0);
  b.downloads.with([&](std::vector<Download>& l) {
    EXPECT_EQ(l[0].state, "progress");
    EXPECT_EQ(l[0].bytes, 600u);
    EXPECT_EQ(l[0].total, 900u);
  });
  // The name is taken from the new path, so the list shows the file the retry really writes.
  move_download(b, id, dir.at("b (1).bin"));
  b.downloads.with([&](std::vector<Download>& l) {
    EXPECT_EQ(l[0].path, dir.at("b (1).bin"));
    EXPECT_EQ(l[0].name, "b (1).bin");
  });
  EXPECT_FALSE(begin_retry(b, "nope"));
}

}  // namespace
}  // namespace vb::browser
