// The shape check that stands before the property-list library: nesting,
// expanded values and broken tables of both encodings, and a Safari import
// of lists deep enough to exhaust the library's stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "browser_import/import.h"
#include "browser_import/plist_shape.h"
#include "browser_import/safari_import.h"
#include "import_test_support.h"

namespace vb::browser_import {
namespace {

using testing::ImportTest;
using testing::write_file;
namespace fs = std::filesystem;

void put_be(std::string& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A binary list of the given objects (each a marker and its references,
// written with 4-byte references and offsets), the first on top.
struct BinaryObject {
  unsigned char marker;  // 0xA0 array, 0xD0 dictionary, 0x50 text...
  std::vector<std::uint32_t> refs;
  std::string bytes;  // what follows a marker without references
};

std::string binary_plist(const std::vector<BinaryObject>& objects, std::uint64_t top = 0) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    const std::size_t n = (o.marker >> 4) == 0xD ? o.refs.size() / 2 : o.refs.size();
    if ((o.marker >> 4) == 0xA || (o.marker >> 4) == 0xD) {
      if (n < 15) {
        out.push_back(static_cast<char>(o.marker | n));
      } else {
        out.push_back(static_cast<char>(o.marker | 0x0F));
        out.push_back(static_cast<char>(0x12));
        put_be(out, n, 4);
      }
    } else {
      out.push_back(static_cast<char>(o.marker));
    }
    for (auto r : o.refs) put_be(out, r, 4);
    out += o.bytes;
  }
  const std::uint64_t table = out.size();
  for (auto off : offsets) put_be(out, off, 4);
  out += std::string(6, '\0');
  out.push_back(4);
  out.push_back(4);
  put_be(out, objects.size(), 8);
  put_be(out, top, 8);
  put_be(out, table, 8);
  return out;
}

// `levels` arrays one inside the other.
std::string nested_binary(int levels) {
  std::vector<BinaryObject> objects;
  for (int i = 0; i < levels; ++i)
    objects.push_back({0xA0,
                       i + 1 < levels ? std::vector<std::uint32_t>{static_cast<std::uint32_t>(i + 1)}
                                      : std::vector<std::uint32_t>{},
                       ""});
  return binary_plist(objects);
}

std::string nested_xml(int levels, const std::string& inner = "") {
  std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < levels; ++i) text += "<array>";
  text += inner;
  for (int i = 0; i < levels; ++i) text += "</array>";
  return text + "</plist>";
}

TEST(PlistShape, LevelsValuesAndTablesOfBothEncodings) {
  // Each level holds the next one twice: few objects, but 2^21 values once
  // the library has copied every reference.
  std::vector<BinaryObject> doubling;
  for (std::uint32_t i = 0; i < 20; ++i) doubling.push_back({0xA0, {i + 1, i + 1}, ""});
  doubling.push_back({0x51, {}, "x"});
  std::vector<BinaryObject> fewer(doubling.begin() + 2, doubling.end());
  for (auto& o : fewer)
    for (auto& r : o.refs) r -= 2;
  std::string broken_ref = nested_binary(3);
  broken_ref[8 + 1 + 3] = 9;  // the first array's reference: past the three objects

  const struct {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"xml at the level limit", nested_xml(kMaxPlistLevels), true},
      {"xml past it", nested_xml(kMaxPlistLevels + 1), false},
      {"xml, an empty container past it", nested_xml(kMaxPlistLevels, "<dict/>"), false},
      {"xml, tags in a comment, a doctype and character data",
       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\"><plist><!-- " +
           std::string(300, '[') + nested_xml(150) +
           " --><array><string><![CDATA[<array><array>]]></string></array></plist>",
       true},
      {"xml, a container closed by another name", "<plist><array><dict></array></dict></plist>", false},
      {"xml, an unfinished comment", "<plist><!-- <array>", false},
      {"binary at the level limit", nested_binary(kMaxPlistLevels), true},
      {"binary past it", nested_binary(kMaxPlistLevels + 1), false},
      {"binary referring to itself", binary_plist({{0xA0, {0}, ""}}), false},
      {"binary, one million values and more", binary_plist(doubling), false},
      {"binary, below a million", binary_plist(fewer), true},
      {"binary, a reference past the objects", broken_ref, false},
      {"binary, no room for the trailer", "bplist00" + std::string(20, '\0'), false},
      {"binary, a top object past the objects", binary_plist({{0x51, {}, "x"}}, 1), false},
      {"larger than 16 MiB", std::string(kMaxPlistBytes + 1, ' '), false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_plist_shape(c.bytes).ok(), c.ok) << c.name;
}

using PlistImportTest = ImportTest;

TEST_F(PlistImportTest, ListsThatWouldExhaustTheLibraryGiveTheNote) {
  // 100,000 nested arrays overflowed the library's stack while it parsed
  // the binary form, 200,000 while it freed the XML form.
  const fs::path file = home_ / "Library/Safari/Bookmarks.plist";
  for (const std::string& bytes : {nested_binary(100000), nested_xml(200000)}) {
    write_file(file, bytes);
    auto data = import_browser("safari", home_);
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_TRUE(data->bookmarks.empty());
    EXPECT_EQ(data->note, std::optional<std::string>(kSafariBookmarksNote));
  }
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace vb::browser_import
