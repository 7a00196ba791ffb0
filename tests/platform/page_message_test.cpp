// Messages posted by pages: what is refused whole, and how a taken message
// reads (sender, id, command, header names, payload).
#include "platform/page_message.h"

#include <gtest/gtest.h>

namespace vb::ipc {
namespace {

TEST(ParsePageMessage, RefusesAnythingButTheWholeForm) {
  for (const char* text : {
           "",
           R"({"id":1,"cmd":"x"})",                        // no sender line
           "https://a/\n",                                // no call
           "https://a/\n{\"id\":1,\"cmd\":\"x\"} tail",   // trailing text
           "https://a/\n{\"id\":1,\"id\":2,\"cmd\":\"x\"}",  // a key twice
           "https://a/\n[1]",
           "https://a/\n{\"cmd\":\"x\"}",                 // no id
           "https://a/\n{\"id\":1}",                      // no command
           "https://a/\n{\"id\":1,\"cmd\":7}",
           "https://a/\n{\"id\":1,\"cmd\":\"\xff\"}",     // not UTF-8
       })
    EXPECT_FALSE(parse_page_message(text).has_value()) << text;
}

TEST(ParsePageMessage, ReadsSenderIdCommandHeadersAndPayload) {
  auto m = parse_page_message(
      "https://velbora.com/next/docs?a=1\n"
      R"({"id":"c-1","cmd":"save","headers":{"X-Name":"doc.docx","Skip":1},"args":{"on":true}})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->href, "https://velbora.com/next/docs?a=1");
  EXPECT_EQ(m->id, "c-1");
  EXPECT_EQ(m->command, "save");
  EXPECT_EQ(m->headers, (std::map<std::string, std::string>{{"x-name", "doc.docx"}}));
  EXPECT_EQ(std::get<nlohmann::json>(m->payload), nlohmann::json({{"on", true}}));

  // Bytes win over arguments; without either the payload is an empty object.
  auto bytes = parse_page_message("x\n{\"id\":null,\"cmd\":\"put\",\"bytes\":\"aGk=\",\"args\":[1]}");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::get<Bytes>(bytes->payload), (Bytes{'h', 'i'}));
  auto bare = parse_page_message("\n{\"id\":0,\"cmd\":\"get\"}");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->href, "");
  EXPECT_EQ(std::get<nlohmann::json>(bare->payload), nlohmann::json::object());
}

}  // namespace
}  // namespace vb::ipc
