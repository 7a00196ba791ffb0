// The assistant relay without a display: which paths it serves and how the
// service's answers reach the panel.
#include <gtest/gtest.h>

#include "documents/assistant_relay_rules.h"
#include "platform/json_strict.h"

namespace vb::docs {
namespace {

using nlohmann::json;

// Feeds the relay's pure functions fixed inputs and compares what they return, with no window,
// service or network involved. One group of checks covers which path names are accepted, another
// how a service answer becomes the JSON handed to the page, and the rest the body of a run, the id
// in a take request and the replies about queued requests. Answers are compared as dumped text, so
// member order and spacing count too.
TEST(AssistantRelayRules, Paths) {
  struct Case {
    const char* path;
    AssistantPath want;
  };
  const Case cases[] = {{"run", AssistantPath::Run},      {"status", AssistantPath::Status},
                        {"queue", AssistantPath::Queue},  {"queued", AssistantPath::Queued},
                        {"Run", AssistantPath::Other},    {"/run", AssistantPath::Other},
                        {"../run", AssistantPath::Other}, {"status?x=1", AssistantPath::Other},
                        {"", AssistantPath::Other},       {"settings", AssistantPath::Other}};
  for (const auto& c : cases) EXPECT_EQ(assistant_path(c.path), c.want) << c.path;
}

// Objects gain the real HTTP status as "__status", and bodies that cannot be used shrink to that
// member alone. It comes first in the expected texts because the JSON library sorts member names
// and an underscore sorts before lower-case letters.
TEST(AssistantRelayRules, ServiceAnswersReachThePage) {
  struct Case {
    long status;
    std::string body;
    const char* want;
  };
  const Case cases[] = {
      {200, R"({"enabled":true,"actions":[]})", R"({"__status":200,"actions":[],"enabled":true})"},
      {503, R"({"error":"busy"})", R"({"__status":503,"error":"busy"})"},
      {503, "Service Unavailable", R"({"__status":503})"},
      {200, "", R"({"__status":200})"},
      {502, "<html>bad gateway</html>", R"({"__status":502})"},
      // The service's own "__status" gives way to the real one.
      {201, R"({"__status":999,"ok":true})", R"({"__status":201,"ok":true})"},
      // Other JSON values pass unchanged.
      {200, "[1,2]", "[1,2]"},
      {200, "\"text\"", "\"text\""},
      {200, "42", "42"},
      {200, "null", "null"},
      // Not usable as it stands: repeated keys, broken UTF-8, trailing text.
      {200, R"({"a":1,"a":2})", R"({"__status":200})"},
      {200, "{\"a\":\"\xff\"}", R"({"__status":200})"},
      {200, R"({"a":1} x)", R"({"__status":200})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_json(assistant_reply(c.status, c.body)), c.want) << c.body;
  EXPECT_EQ(dump_json(assistant_reply(200, std::string(kMaxAssistantReplyBytes + 1, ' '))),
            R"({"__status":200})");
  EXPECT_EQ(dump_json(assistant_offline_reply()), R"({"__status":0,"error":"offline"})");
}

TEST(AssistantRelayRules, RunBodiesAndTakenIds) {
  // A missing body still gives valid JSON text, so a run without one posts the four characters
  // null.
  EXPECT_EQ(assistant_run_body(std::nullopt), "null");
  EXPECT_EQ(assistant_run_body(json{{"action", "draft"}, {"text", "<b>"}}),
            R"({"action":"draft","text":"<b>"})");
  struct Case {
    std::optional<json> body;
    std::optional<std::string> take;
  };
  // An id counts just when the body is an object whose "take" is a string. The array holding the
  // text "take" checks that the word must be a member name, not a value.
  const Case cases[] = {
      {std::nullopt, std::nullopt},          {json::object(), std::nullopt},
      {json{{"take", 5}}, std::nullopt},     {json{{"take", nullptr}}, std::nullopt},
      {json::array({"take"}), std::nullopt}, {json{{"take", "0123456789abcdef"}}, "0123456789abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(queued_take_id(c.body), c.take) << (c.body ? c.body->dump() : "none");
}

TEST(AssistantRelayRules, QueueAnswers) {
  EXPECT_EQ(dump_json(queue_reply("00ff00ff00ff00ff")),
            R"({"__status":202,"ok":true,"queued":"00ff00ff00ff00ff"})");
  // The first item has no "doc", so the reply fills in the name passed as second argument. Both
  // items gain "kind", and null bodies or results stay in the output as null.
  const std::vector<json> items = {
      json{{"id", "a1"}, {"body", {{"action", "draft"}}}, {"queued_ms", 5}, {"result", nullptr}},
      json{{"id", "b2"},
           {"doc", "Plan.docx"},
           {"body", nullptr},
           {"queued_ms", 6},
           {"result", {{"ok", true}}}},
  };
  EXPECT_EQ(
      dump_json(queued_reply(items, "Plan.docx")),
      R"({"__status":200,"items":[)"
      R"({"body":{"action":"draft"},"doc":"Plan.docx","id":"a1","kind":"ai","queued_ms":5,"result":null},)"
      R"({"body":null,"doc":"Plan.docx","id":"b2","kind":"ai","queued_ms":6,"result":{"ok":true}}]})");
  EXPECT_EQ(dump_json(queued_reply({}, "x")), R"({"__status":200,"items":[]})");
}

}  // namespace
}  // namespace vb::docs
