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
}

}  // namespace
