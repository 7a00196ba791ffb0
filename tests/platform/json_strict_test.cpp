#include "platform/json_strict.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonStrict, RefusesWhatLenientReadersAccept) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"a":1,"b":[1,2]})", true},
      {R"({"a":1,"a":2})", false},              // duplicate at top level
      {R"({"o":{"x":1,"x":1}})", false},         // duplicate nested
      {R"([{"x":1},{"x":2}])", true},           // same key in sibling objects
      {R"({"a":{"x":1},"b":{"x":1}})", true},
      {R"({"a":1} x)", false},                  // trailing text
      {"\"\xff\"", false},                      // invalid UTF-8
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vb::parse_json_strict(c.text).ok(), c.ok) << c.text;
}

TEST(JsonStrict, OrderedKeepsDeclaredOrder) {
  auto v = vb::parse_ordered_json_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(vb::dump_json(*v), R"({"z":1,"a":2})");
  // Both readers refuse the same documents.
  for (const char* bad : {R"({"a":1,"a":2})", R"([{"o":{"x":1,"y":[{"x":1}],"x":1}}])", R"({"a":1} x)", "[1,"})
    EXPECT_FALSE(vb::parse_ordered_json_strict(bad).ok()) << bad;
}

// The reader builds the value itself: it must give what the library gives
// for every kind of value, in objects and arrays at any depth.
TEST(JsonStrict, BuildsTheSameValueAsTheLibrary) {
  const char* docs[] = {
      "null", "true", "-0", "18446744073709551615", "-9223372036854775808", "1.5e300", R"("\u00e9\ud83d\ude00")",
      "[]", "{}", R"([[],[[]],{},{"a":{}}])",
      R"({"z":[1,-2,3.25,"s",null,false,{"k":[{"k":{"k":1}}]}],"a":{"b":{"c":[]}},"":0})",
      R"([{"url":"https://a.example/","title":"A","t":1,"n":2},{"url":"https://b.example/","title":"B","t":3,"n":4}])",
  };
  for (const char* d : docs) {
    auto strict = vb::parse_json_strict(d);
    ASSERT_TRUE(strict.ok()) << d;
    EXPECT_EQ(*strict, vb::json::parse(d)) << d;
    auto ordered = vb::parse_ordered_json_strict(d);
    ASSERT_TRUE(ordered.ok()) << d;
    EXPECT_EQ(vb::dump_json(*ordered), vb::dump_json(vb::ordered_json::parse(d))) << d;
  }
  // Many keys in one object and many objects in one array.
  std::string wide = "{", list = "[";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    wide += (i ? ",\"k" : "\"k") + n + "\":" + n;
    list += (i ? ",{\"id\":" : "{\"id\":") + n + ",\"v\":[" + n + "]}";
  }
  wide += "}";
  list += "]";
  for (const std::string& d : {wide, list}) {
    auto ordered = vb::parse_ordered_json_strict(d);
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(vb::dump_json(*ordered), d);
    auto strict = vb::parse_json_strict(d);
    ASSERT_TRUE(strict.ok());
    EXPECT_EQ(*strict, vb::json::parse(d));
  }
  EXPECT_FALSE(vb::parse_ordered_json_strict(wide.substr(0, wide.size() - 1) + ",\"k2999\":1}").ok());
}

}  // namespace
