// Open-tab readers: Chromium's "SNSS" session files and Firefox's mozLz40
// session files, built byte by byte here so every rule has its own case.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser_import/chromium_session.h"
#include "browser_import/firefox_session.h"

namespace vb::browser_import {
namespace {

using Urls = std::vector<std::string>;

// Low byte first: 0x0102 is written as 02 01.
void put_u16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
// Goes through the unsigned type so that the shifts work on the plain bit pattern of a negative
// value: -3 becomes fd ff ff ff, low byte first.
void put_i32(std::string& s, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((u >> (8 * i)) & 0xff);
}

// Builds a session file in memory: the constructor writes the header and each call appends to the
// same string. The calls return the object itself, so a whole file can be written as one
// expression and copied into a table of cases.
class Snss {
 public:
  // The explicit length keeps the zero bytes, at which a plain literal would end. The header is
  // the four letters and a four-byte 3.
  Snss() { bytes_ = std::string("SNSS\x03\0\0\0", 8); }
  // The size field counts the command byte as well as the payload, so an empty payload gives 1 and
  // a size of 0 can only be made with raw(). It has 16 bits, so a payload may have at most 65534
  // bytes.
  Snss& record(unsigned char command, const std::string& payload) {
    put_u16(bytes_, static_cast<std::uint16_t>(payload.size() + 1));
    bytes_ += static_cast<char>(command);
    bytes_ += payload;
    return *this;
  }
  // Four numbers, 16 bytes in all, stand before the address. declared_len replaces only the length
  // field, not the bytes that follow, so a case can claim more or less than is there.
  Snss& nav(std::int32_t tab, std::int32_t index, const std::string& url,
            std::optional<std::int32_t> declared_len = std::nullopt) {
    std::string p;
    put_i32(p, 0);
    put_i32(p, tab);
    put_i32(p, index);
    put_i32(p, declared_len.value_or(static_cast<std::int32_t>(url.size())));
    p += url;
    p += std::string(8, '\0');  // the rest of a real entry: title, state...
    return record(6, p);
  }
  Snss& selected(std::int32_t tab, std::int32_t index) {
    std::string p;
    put_i32(p, tab);
    put_i32(p, index);
    return record(7, p);
  }
  // The payload has the same shape as a selection, tab first and then a second number, so only the
  // command tells the two apart.
  Snss& closed(std::int32_t tab) {
    std::string p;
    put_i32(p, tab);
    put_i32(p, 0);
    return record(16, p);
  }
  // Adds neither size nor command, for records that record() can't produce.
  Snss& raw(const std::string& b) {
    bytes_ += b;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Indexes 0 to 2 without a selection, so on its own this gives the address ending in /2.
Snss three_entries(std::int32_t tab) {
  Snss s;
  s.nav(tab, 0, "https://a.example/0").nav(tab, 1, "https://a.example/1").nav(tab, 2, "https://a.example/2");
  return s;
}

// A selected index decides if an entry has it; otherwise the last entry counts. Tabs come out in
// ascending order of their signed id, not in file order.
TEST(SessionTabUrls, ChoosesSelectedOrLastEntry) {
  struct Case {
    const char* name;
    Snss file;
    Urls want;
  };
  // Some cases sit right at an edge. 0x7ffffff5 plus the 16 bytes before the address is
  // 2147483653, just past the signed 32-bit range. The bytes ff 7f claim a record of 32767 bytes
  // where one is left. A navigation payload of 15 bytes is one short of its fixed part: that
  // record is skipped and the next one is still read, unlike a size of 0, which ends the reading.
  std::vector<Case> cases = {
      {"selected index present", three_entries(1).selected(1, 1), {"https://a.example/1"}},
      {"selected index without entry", three_entries(1).selected(1, 5), {"https://a.example/2"}},
      {"no selected index", three_entries(1), {"https://a.example/2"}},
      {"later selection wins", three_entries(1).selected(1, 0).selected(1, 1), {"https://a.example/1"}},
      {"later entry replaces same index",
       Snss().nav(1, 0, "https://old.example/").nav(1, 0, "https://new.example/"),
       {"https://new.example/"}},
      {"closed tab gives nothing", three_entries(1).closed(1), {}},
      {"ascending signed tab ids",
       Snss().nav(9, 0, "http://nine/").nav(-3, 0, "http://minus-three/").nav(2, 0, "http://two/"),
       {"http://minus-three/", "http://two/", "http://nine/"}},
      {"non-http entries are not stored",
       Snss().nav(1, 0, "https://kept/").nav(1, 1, "chrome://newtab/").nav(2, 0, "file:///x"),
       {"https://kept/"}},
      {"short url", Snss().nav(1, 0, "htt"), {}},
      {"record of size 0 ends the reading",
       Snss().nav(1, 0, "http://one/").raw(std::string("\0\0", 2)).nav(2, 0, "http://two/"),
       {"http://one/"}},
      {"record past the end ends the reading",
       Snss().nav(1, 0, "http://one/").raw(std::string("\xff\x7f\x06", 3)),
       {"http://one/"}},
      {"url length past the record", Snss().nav(1, 0, "http://x/", 200), {}},
      // A length near 2^31 must fail the bounds check, not wrap past it.
      {"url length near 2^31", Snss().nav(1, 0, "http://x/", 0x7ffffff5), {}},
      {"negative url length", Snss().nav(1, 0, "http://x/", -1 - 0x7ffffff0), {}},
      {"invalid utf-8 url", Snss().nav(1, 0, std::string("http://\xff/")), {}},
      {"short navigation record", Snss().record(6, std::string(15, '\0')).nav(4, 0, "http://four/"),
       {"http://four/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(session_tab_urls(c.file.bytes()), c.want) << c.name;
}

// Damaged headers give an empty list rather than an error. The lengths 7 and 9 lie on either side
// of the 8-byte header: one byte missing, then a complete header followed by half a size field.
TEST(SessionTabUrls, RefusesOtherFiles) {
  std::string good = three_entries(1).bytes();
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  EXPECT_TRUE(session_tab_urls(wrong_magic).empty());
  EXPECT_TRUE(session_tab_urls("SNSS").empty());
  EXPECT_TRUE(session_tab_urls(std::string("SNSS\x03\0\0", 7)).empty());
  EXPECT_TRUE(session_tab_urls(std::string("SNSS\x03\0\0\0\x01", 9)).empty());
  EXPECT_TRUE(session_tab_urls("").empty());
  // Every prefix of a good file is read without fault.
  for (std::size_t n = 0; n <= good.size(); ++n) (void)session_tab_urls(good.substr(0, n));
}

// Layout: eight bytes of magic with its closing NUL, the unpacked length in four bytes, then a
// bare LZ4 block. A negative declared means the true length. The parameter has 64 bits so that
// 0xffffffff stays positive and is written as ff ff ff ff instead of being taken for the default.
std::string moz_lz4(const std::string& json, std::int64_t declared = -1) {
  std::string out("mozLz40\0", 8);
  put_i32(out, static_cast<std::int32_t>(declared < 0 ? json.size() : declared));
  // Room for the worst case, so the compression can't fail for lack of space. The buffer is
  // usually longer than the result, which is why only n bytes are appended.
  std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(json.size()))), '\0');
  int n = LZ4_compress_default(json.data(), block.data(), static_cast<int>(json.size()),
                               static_cast<int>(block.size()));
  out.append(block.data(), static_cast<std::size_t>(n));
  return out;
}

// The index counts from 1, so 2 picks the second of three entries. An index of 0, a missing one
// and 1.5 all lead to the first entry. A tab without a usable web address adds nothing, and closed
// tabs and closed windows are not read.
TEST(ReadFirefoxSession, PicksTheCurrentEntryOfEachTab) {
  const std::string json = R"({"windows":[
    {"tabs":[
      {"index":2,"entries":[{"url":"https://one.example/"}]},
      {"index":0,"entries":[{"url":"https://first.example/"},{"url":"https://second.example/"}]},
      {"entries":[{"url":"https://noindex.example/"},{"url":"https://other.example/"}]},
      {"index":2,"entries":[{"url":"https://a/"},{"url":"https://b.example/"},{"url":"https://c/"}]},
      {"index":1.5,"entries":[{"url":"https://float-index.example/"},{"url":"https://x/"}]},
      {"index":1,"entries":[{"url":"about:blank"}]},
      {"index":1,"entries":[]},
      {"index":1,"entries":["https://not-an-object/"]},
      {"index":1}
    ],"_closedTabs":[{"entries":[{"url":"https://closed-tab.example/"}]}]},
    "not a window",
    {"tabs":[{"index":1,"entries":[{"url":"http://second-window.example/"}]}]}
  ],"_closedWindows":[{"tabs":[{"index":1,"entries":[{"url":"https://closed-window/"}]}]}]})";
  // The order is that of the file, window by window, and the string standing between the two
  // windows does not stop the reading.
  EXPECT_EQ(read_firefox_session(moz_lz4(json)),
            (Urls{"https://one.example/", "https://first.example/", "https://noindex.example/",
                  "https://b.example/", "https://float-index.example/",
                  "http://second-window.example/"}));
}

TEST(ReadFirefoxSession, MalformedFilesGiveNoTabs) {
  const std::string json = R"({"windows":[{"tabs":[{"index":1,"entries":[{"url":"https://x.example/"}]}]}]})";
  const std::string good = moz_lz4(json);
  // The undamaged file must be readable, or the empty results below would prove nothing.
  ASSERT_EQ(read_firefox_session(good), Urls{"https://x.example/"});

  std::string bad_magic = good;
  bad_magic[3] = 'x';
  // Magic and length take 12 bytes, so a cut at 12 leaves no block and a cut at 11 breaks the
  // length itself. The last two cases unpack correctly and fail only as JSON or by its shape.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 12)},
      {"short header", good.substr(0, 11)},
      {"other magic", bad_magic},
      {"truncated block", good.substr(0, good.size() - 5)},
      {"declared length too small", moz_lz4(json, static_cast<std::int64_t>(json.size()) - 1)},
      // A header claiming 4 GiB for a tiny block is not believed: no
      // allocation of that size is ever attempted.
      {"declared length beyond any lz4 expansion", moz_lz4(json, 0xffffffff)},
      {"not json", moz_lz4("{\"windows\":[")},
      {"root not an object", moz_lz4("[1,2]")},
  };
  for (const auto& c : cases) EXPECT_TRUE(read_firefox_session(c.bytes).empty()) << c.name;

  // A longer declared length than the block yields is no fault.
  EXPECT_EQ(read_firefox_session(moz_lz4(json, static_cast<std::int64_t>(json.size()) + 100)),
            Urls{"https://x.example/"});
}

TEST(ReadFirefoxSession, HighlyCompressedSessionIsStillRead) {
  // Long runs compress near LZ4's limit; the cap on the declared length
  // must not refuse them.
  std::string padding(200000, ' ');
  // The spaces come after the closing brace, where JSON allows them, so they add a second long run
  // without changing the content.
  std::string json = R"({"pad":")" + std::string(200000, 'a') + R"(","windows":[{"tabs":[{"index":1,"entries":[{"url":"https://packed.example/"}]}]}]})" + padding;
  std::string file = moz_lz4(json);
  // Makes sure the case is as extreme as intended: about 400,000 bytes must pack into about 2,000,
  // so a cap of 200 times the file size would refuse it.
  ASSERT_LT(file.size() * 200, json.size());
  EXPECT_EQ(read_firefox_session(file), Urls{"https://packed.example/"});
}

}  // namespace
}  // namespace vb::browser_import
