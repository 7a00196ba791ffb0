/*
 * Checks the outbox as text, as a list in memory and as a sealed file. The format tests pin the
 * exact JSON written and what the parser tolerates; the list test covers removal of queued items.
 * The file test then takes one path through write, load, a wrong key and a wrong shape, where each
 * step relies on the files left by the one before.
 */
#include "offline/outbox.h"

#include <gtest/gtest.h>

#include "common/keep_aside.h"
#include "test_support.h"

using namespace vb;
using namespace vb::offline;

namespace {

// These texts match the writer's output byte for byte, key order and spacing included, because the
// round trip test compares against them. They also serve as valid parser input.
const char* const kUpload =
    R"({"kind":"upload","file_id":"f1","name":"Plan.docx","base_version":"v3","queued_ms":5,"conflict":true})";
const char* const kAi = R"({"kind":"ai","id":"0011223344556677","doc":"f1","body":{"q":1},"queued_ms":6,"result":null})";
const char* const kCloud = R"({"f1":{"name":"Plan.docx","version":"v3","cached_ms":7}})";

// The items are passed as the inside of the array, already joined by commas; the brackets are
// added here.
std::string file_of(const std::string& items, const std::string& cloud = kCloud) {
  return R"({"items":[)" + items + R"(],"cloud":)" + cloud + "}";
}

TEST(OutboxFormat, WritesCompactDeclaredOrderAndReadsItBack) {
  Outbox o;
  o.items.push_back(Upload{"f1", "Plan.docx", "v3", 5, true});
  // A request without a result is written with an explicit null, whereas the next one, with an
  // answer, carries its value.
  o.items.push_back(Ai{"0011223344556677", "f1", nlohmann::json{{"q", 1}}, 6, std::nullopt});
  o.items.push_back(Ai{"8899aabbccddeeff", "f2", nlohmann::json::array({1, "x"}), 8, nlohmann::json("done")});
  o.cloud["f1"] = CloudEntry{"Plan.docx", "v3", 7};
  // Added after "f1" but written before it: the cloud entries come out sorted by id, and capitals
  // sort ahead of small letters.
  o.cloud["F0"] = CloudEntry{"Other.xlsx", "", 9};
  const std::string text = outbox_json(o);
  EXPECT_EQ(text,
            std::string(R"({"items":[)") + kUpload + "," + kAi +
                R"(,{"kind":"ai","id":"8899aabbccddeeff","doc":"f2","body":[1,"x"],"queued_ms":8,"result":"done"}],)" +
                R"("cloud":{"F0":{"name":"Other.xlsx","version":"","cached_ms":9},"f1":{"name":"Plan.docx","version":"v3","cached_ms":7}}})");
  auto back = parse_outbox(text);
  ASSERT_TRUE(back) << back.error();
  // Writing the parsed outbox again and comparing the text covers all its fields at once,
  // including those of the cloud entries.
  EXPECT_EQ(outbox_json(*back), text);
  // Two of the three items are pending: the upload, despite its conflict, and the request without
  // an answer. The answered request does not count.
  EXPECT_EQ(pending_count(*back), 2u);
}

TEST(OutboxFormat, StrictOnFormLenientOnExtras) {
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  };
  // Absent and null are different things: a missing cloud or conflict is fine, but null in their
  // place makes the whole text unreadable. For body it is the other way round: null is a value,
  // and absence is an error. Unknown keys pass, repeated ones do not. Times must be whole numbers
  // within 64 signed bits, so 9223372036854775808, one above the maximum, fails while -1 passes.
  const Case cases[] = {
      {"full", file_of(std::string(kUpload) + "," + kAi), true},
      {"cloud missing", R"({"items":[]})", true},
      {"unknown keys", R"({"items":[{"kind":"ai","id":"a","doc":"d","body":null,"queued_ms":1,"x":2}],"v":9})", true},
      {"conflict missing", R"({"items":[{"kind":"upload","file_id":"f","name":"n","base_version":"","queued_ms":1}]})", true},
      {"result missing", R"({"items":[{"kind":"ai","id":"a","doc":"d","body":{},"queued_ms":1}]})", true},
      {"items missing", R"({"cloud":{}})", false},
      {"items not an array", R"({"items":{}})", false},
      {"not an object", R"([])", false},
      {"queued_ms missing", R"({"items":[{"kind":"upload","file_id":"f","name":"n","base_version":""}]})", false},
      {"base_version missing", R"({"items":[{"kind":"upload","file_id":"f","name":"n","queued_ms":1}]})", false},
      {"body missing", R"({"items":[{"kind":"ai","id":"a","doc":"d","queued_ms":1}]})", false},
      {"kind missing", R"({"items":[{"id":"a","doc":"d","body":1,"queued_ms":1}]})", false},
      {"unknown kind", R"({"items":[{"kind":"mail","id":"a","doc":"d","body":1,"queued_ms":1}]})", false},
      {"duplicate key in item", R"({"items":[{"kind":"ai","id":"a","id":"b","doc":"d","body":1,"queued_ms":1}]})", false},
      {"duplicate top key", R"({"items":[],"items":[]})", false},
      {"duplicate cloud id", R"({"items":[],"cloud":{"a":{"name":"","version":"","cached_ms":1},"a":{"name":"","version":"","cached_ms":1}}})", false},
      {"conflict as text", R"({"items":[{"kind":"upload","file_id":"f","name":"n","base_version":"","queued_ms":1,"conflict":"no"}]})", false},
      {"conflict null", R"({"items":[{"kind":"upload","file_id":"f","name":"n","base_version":"","queued_ms":1,"conflict":null}]})", false},
      {"queued_ms as float", R"({"items":[{"kind":"ai","id":"a","doc":"d","body":1,"queued_ms":1.5}]})", false},
      {"queued_ms as text", R"({"items":[{"kind":"ai","id":"a","doc":"d","body":1,"queued_ms":"1"}]})", false},
      {"queued_ms beyond i64", R"({"items":[{"kind":"ai","id":"a","doc":"d","body":1,"queued_ms":9223372036854775808}]})", false},
      {"negative time", R"({"items":[{"kind":"ai","id":"a","doc":"d","body":1,"queued_ms":-1}]})", true},
      {"id as number", R"({"items":[{"kind":"ai","id":1,"doc":"d","body":1,"queued_ms":1}]})", false},
      {"cloud entry lacks version", R"({"items":[],"cloud":{"a":{"name":"","cached_ms":1}}})", false},
      {"cloud null", R"({"items":[],"cloud":null})", false},
      {"item not an object", R"({"items":[1]})", false},
      {"trailing text", R"({"items":[]} x)", false},
  };
  // One bad item rejects the whole text; the parser does not skip it and keep the rest.
  for (const auto& c : cases) EXPECT_EQ(parse_outbox(c.text).ok(), c.readable) << c.what;
  auto partial = parse_outbox(R"({"items":[{"kind":"upload","file_id":"f","name":"n","base_version":"b","queued_ms":1}]})");
  ASSERT_TRUE(partial);
  // A missing conflict flag reads as false.
  EXPECT_FALSE(std::get<Upload>(partial->items[0]).conflict);
}

TEST(OutboxFormat, DropsKeepOrderAndRemoveEveryMatch) {
  // Dropping uploads of "a" removes the first and fourth items and leaves four. Dropping request
  // "x" of d1 then removes two more, since both document and id must match. What remains is the
  // upload of "b" and the request of d2, in their old order.
  std::vector<Item> items = {Upload{"a", "", "", 1, false}, Ai{"x", "d1", 1, 2, std::nullopt},
                             Upload{"b", "", "", 3, false}, Upload{"a", "", "", 4, false},
                             Ai{"x", "d2", 1, 5, std::nullopt}, Ai{"x", "d1", 1, 6, std::nullopt}};
  drop_queued_uploads(items, "a");
  ASSERT_EQ(items.size(), 4u);
  drop_queued_ai(items, "d1", "x");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<Upload>(items[0]).file_id, "b");
  EXPECT_EQ(std::get<Ai>(items[1]).doc, "d2") << "another document's request stays";
}

TEST(OutboxFile, UnreadableFileIsMovedAsideNotLost) {
  vbtest::TempDir dir;
  OfflineKey key;
  key.fill(4);
  const std::string path = dir.at("outbox.bin");
  // A file that does not exist is an ordinary empty outbox, so nothing is set aside.
  EXPECT_TRUE(load_outbox(path, key).items.empty()) << "missing file";
  EXPECT_FALSE(std::filesystem::exists(path + ".bad"));

  Outbox o;
  o.items.push_back(Upload{"f1", "Plan.docx", "v3", 5, false});
  ASSERT_TRUE(write_outbox(path, key, o));
  EXPECT_EQ(load_outbox(path, key).items.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(path)) << "a readable file stays";
  // A separate Python script opens the file with the same key and writes the plain text, so a
  // mistake shared by the program's own sealing and opening would show up here.
  auto py = vbtest::python_check("open " + vbtest::hex(key) + " " + path + " " + dir.at("plain.json"));
  ASSERT_EQ(py.status, 0) << py.out;
  EXPECT_EQ(vbtest::read_text(dir.at("plain.json")), outbox_json(o)) << "the file opens independently";

  OfflineKey other;
  other.fill(5);
  // Read before the load, which moves the file away; these bytes are what the file set aside has
  // to match.
  const std::string sealed = vbtest::read_text(path);
  EXPECT_TRUE(load_outbox(path, other).items.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(vbtest::read_text(path + ".bad"), sealed) << "the queued work is kept aside";

  // Sealed but of the wrong shape.
  const std::string text = R"({"items":[{"kind":"upload"}]})";
  // Sealed with the right key, so opening succeeds and it is the parse that fails, on an upload
  // without its required fields.
  auto bad = seal(key, as_bytes(text));
  vbtest::write_text(path, std::string(bad.begin(), bad.end()));
  EXPECT_TRUE(load_outbox(path, key).items.empty());
  EXPECT_EQ(vbtest::read_text(path + ".bad"), sealed) << "a second unreadable file never replaces the first";
  const auto kept = vb::kept_aside(path);
  // The first file set aside keeps the plain ".bad" name and is listed first; later ones get a
  // longer name after ".bad-". Only that beginning is checked, as the rest is not fixed.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], path + ".bad");
  EXPECT_TRUE(kept[1].starts_with(path + ".bad-")) << kept[1];
  EXPECT_EQ(vbtest::read_text(kept[1]), std::string(bad.begin(), bad.end()));
}

}  // namespace
