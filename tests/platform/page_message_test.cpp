// Reading a page's call and answering it: every call that carries an id is
// answered by that id, arguments nest only so deep, answers keep the member
// order of their value, and errors never repeat a huge value.
#include "platform/page_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/gobj.h"
#include "platform/ipc.h"

namespace {

using nlohmann::json;
using vb::ipc::CallMessage;
using vb::ipc::kMaxArgsDepth;
using vb::ipc::read_call_message;
using Fault = CallMessage::Fault;

// `levels` arrays or objects, the outermost first: {"x":[[…]]} for levels 3 is
// an object holding arrays two deep.
std::string nested_args(std::size_t levels) {
  // The object is the first level, so levels - 1 arrays follow: 3 gives {"x":[[]]}. `levels` must
  // be at least 1, since the unsigned subtraction would wrap around at 0.
  std::string text = "{\"x\":";
  text.append(levels - 1, '[');
  text.append(levels - 1, ']');
  return text + "}";
}

TEST(CallMessage, AWellFormedCall) {
  auto m = read_call_message(
      R"({"id":7,"cmd":"doc_write_back","headers":{"X-Doc-Handle":"h1","x-doc-version":"3","x-n":5},)"
      R"("args":{"b":[1,{"c":null}],"a":"é"},"extra":{"deep":[[[]]]}})");
  EXPECT_EQ(m.fault, Fault::None) << m.error;
  EXPECT_EQ(m.id, json(7));
  EXPECT_EQ(m.command, "doc_write_back");
  // Names are lowered to one case, and "x-n" is left out because its value is a number, not a
  // text. Neither that nor the unknown "extra" member is a fault.
  EXPECT_EQ(m.headers, (std::map<std::string, std::string>{{"x-doc-handle", "h1"}, {"x-doc-version", "3"}}));
  EXPECT_EQ(m.args, json::parse(R"({"a":"é","b":[1,{"c":null}]})"));

  // A call without arguments (its body travels beside it) and a scalar one.
  m = read_call_message(R"({"id":8,"cmd":"size","headers":{}})");
  EXPECT_EQ(m.fault, Fault::None);
  // Absent arguments stay an empty optional, which keeps them distinct from arguments that are
  // present but scalar, as in the next call.
  EXPECT_FALSE(m.args);
  m = read_call_message(R"({"id":9,"cmd":"c","args":"text"})");
  EXPECT_EQ(m.args, json("text"));
}

TEST(CallMessage, EveryFaultKeepsTheIdAndSaysWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string surrogate = "invalid message: a text holds a lone surrogate, which is not valid Unicode";
  // The invalid byte needs an ordinary literal, because \xff in a raw one would be four plain
  // characters. Positions count from 1: in the text ending in " x", the object takes 28 bytes and
  // the space is the 29th, so the stray x is byte 30.
  const Case cases[] = {
      {R"({"id":1,"cmd":"notify_native","headers":{},"args":{"title":"a\ud800b"}})", surrogate},
      {R"({"id":1,"cmd":"notify_native","headers":{},"args":{"title":"\udc00"}})", surrogate},
      {R"({"id":1,"cmd":"doc_cache","headers":{"x-doc-handle":"\ud83d"},"args":{}})", surrogate},
      {R"({"id":1,"cmd":"x\ud800","args":{}})", surrogate},
      {"{\"id\":1,\"cmd\":\"c\",\"args\":{\"t\":\"\xff\"}}", "invalid message: a text is not valid UTF-8"},
      {R"({"id":1,"cmd":"c","args":{"t":1)", "invalid message: not well-formed JSON (it ends early)"},
      {R"({"id":1,"cmd":"c","args":{}} x)", "invalid message: not well-formed JSON (at byte 30)"},
      {R"({"id":1,"cmd":"c","args":{"a":1,"a":2}})", "invalid message: duplicate key `a`"},
      {R"({"id":1,"cmd":"c","args":{"o":{"a":1,"a":2}}})", "invalid message: duplicate key `a`"},
      {R"({"id":1,"cmd":"c","cmd":"d","args":{}})", "invalid message: duplicate key `cmd`"},
      {R"({"id":1,"cmd":"c","headers":{"h":"1","h":"2"}})", "invalid message: duplicate key `h`"},
      {R"({"id":1,"args":{}})", "invalid message: no command name"},
      {R"({"id":1,"cmd":5,"args":{}})", "invalid message: no command name"},
  };
  // The id stands before the damage in each text and must survive it, even where the JSON breaks
  // off early.
  for (const auto& c : cases) {
    auto m = read_call_message(c.text);
    EXPECT_EQ(m.fault, Fault::Message) << c.text;
    EXPECT_EQ(m.error, c.error) << c.text;
    EXPECT_EQ(m.id, json(1)) << c.text;
  }
  // Without an id there is nothing to answer by.
  for (const char* text : {"[1]", "\"x\"", "", R"({"cmd":"c")"}) {
    auto m = read_call_message(text);
    EXPECT_EQ(m.fault, Fault::Message) << text;
    EXPECT_FALSE(m.id) << text;
  }
}

TEST(CallMessage, ArgumentsNestOnlySoDeep) {
  auto at_limit = read_call_message(R"({"id":2,"cmd":"echo","args":)" + nested_args(kMaxArgsDepth) + "}");
  ASSERT_EQ(at_limit.fault, Fault::None) << at_limit.error;
  // Comparing with a separate parse shows that the deepest permitted value is built whole, not cut
  // at the limit.
  EXPECT_EQ(at_limit.args, json::parse(nested_args(kMaxArgsDepth)));

  const std::string refused = "invalid args `x` for command `echo`: nested deeper than 256 levels";
  // The first count is one past the limit; the second is deep enough to exhaust the stack of a
  // reader that recursed once per level.
  for (std::size_t levels : {kMaxArgsDepth + 1, std::size_t{300000}}) {
    auto m = read_call_message(R"({"id":2,"cmd":"echo","args":)" + nested_args(levels) + "}");
    EXPECT_EQ(m.fault, Fault::Args) << levels;
    EXPECT_EQ(m.error, refused) << levels;
    EXPECT_EQ(m.id, json(2));
    EXPECT_FALSE(m.args);
  }
  // The command named after the arguments, arguments that are themselves
  // the deep array, and a long command name.
  auto late = read_call_message(R"({"id":3,"args":)" + nested_args(300000) + R"(,"cmd":"echo"})");
  EXPECT_EQ(late.error, refused);
  // With no member to name, the error falls back to `args` itself.
  auto bare = read_call_message(R"({"id":3,"cmd":"echo","args":)" + std::string(300000, '[') +
                                std::string(300000, ']') + "}");
  EXPECT_EQ(bare.error, "invalid args `args` for command `echo`: nested deeper than 256 levels");
  // The 5000-character name is cut to 200 characters and an ellipsis, which keeps the error short
  // whatever the page sends.
  auto long_name = read_call_message(R"({"id":3,"cmd":")" + std::string(5000, 'n') + R"(","args":)" +
                                     nested_args(300) + "}");
  EXPECT_EQ(long_name.error, "invalid args `x` for command `" + std::string(200, 'n') +
                                 "\u2026`: nested deeper than 256 levels");

  // Deep values outside the arguments are never built, so never refused.
  for (const std::string member : {"headers", "other"}) {
    // The depth limit applies to the arguments alone. Even "headers" with a 300000-level value is
    // passed over without a fault, and the arguments after it are still read.
    auto m = read_call_message(R"({"id":4,"cmd":"echo",")" + member + R"(":)" + nested_args(300000) +
                               R"(,"args":{"a":1}})");
    EXPECT_EQ(m.fault, Fault::None) << member << ": " << m.error;
    EXPECT_EQ(m.args, json::parse(R"({"a":1})"));
  }
}

TEST(CutText, WholeCharactersAndAnEllipsis) {
  struct Case {
    std::string text, cut;
  };
  const Case cases[] = {
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + "\u2026"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vb::ipc::cut_text(c.text), c.cut);
  std::string accents;
  // Each é takes two bytes in UTF-8, so keeping 200 of them means 400 bytes: the limit counts
  // characters, not bytes.
  for (int i = 0; i < 300; ++i) accents += "é";
  std::string want;
  for (int i = 0; i < 200; ++i) want += "é";
  EXPECT_EQ(vb::ipc::cut_text(accents), want + "\u2026");
  // With a limit of 2, the four-byte emoji counts as one character and is kept whole, and the
  // ellipsis comes on top of the limit.
  EXPECT_EQ(vb::ipc::cut_text("a😀b", 2), "a😀\u2026");
}

// Records what a Reply delivers. The callback captures `this`, so a Sink must stay in place and
// outlive every reply made from it; `count` exposes a second delivery.
struct Sink {
  int count = 0;
  bool ok = false;
  std::string text;
  vb::ipc::Reply reply() {
    return vb::ipc::Reply([this](bool o, std::string t) {
      ++count;
      ok = o;
      text = std::move(t);
    });
  }
};

TEST(Reply, AnswersCarryTheValuesMemberOrder) {
  Sink sorted;
  json j;
  j["version"] = "1";
  j["app"] = "A";
  sorted.reply().resolve(j);
  // nlohmann::json sorts members by key, so "app" comes first although it was set last.
  EXPECT_EQ(sorted.text, R"({"app":"A","version":"1"})");

  Sink declared;
  nlohmann::ordered_json o;
  o["version"] = "1";
  o["app"] = "A";
  o["features"] = {"b", "a"};
  // All three answers go through one reply. The first settles it, and the later resolve and reject
  // must not reach the callback, or count, ok and text would change.
  auto r = declared.reply();
  r.resolve(o);
  r.resolve(json("again"));
  r.reject("late");
  EXPECT_EQ(declared.count, 1);
  EXPECT_TRUE(declared.ok);
  EXPECT_EQ(declared.text, R"({"version":"1","app":"A","features":["b","a"]})");

  Sink refused;
  refused.reply().reject("bad \"thing\"");
  EXPECT_FALSE(refused.ok);
  // A rejection is delivered as a JSON string, so it carries its own quotes and escapes.
  EXPECT_EQ(refused.text, R"("bad \"thing\"")");

  // A value that cannot be written is a rejection with the writer's words.
  Sink unwritable;
  // A lone 0xff byte can be stored in a json string but not serialised, so the failure shows up
  // only when the reply writes its text.
  unwritable.reply().resolve(json(std::string("bad \xff")));
  EXPECT_FALSE(unwritable.ok);
  EXPECT_NE(unwritable.text.find("UTF-8"), std::string::npos) << unwritable.text;
}

TEST(Bytes, CopiesShareOneBuffer) {
  vb::ipc::Bytes a(std::vector<std::uint8_t>(1 << 20, 7));
  const vb::ipc::Bytes b = a;
  vb::ipc::Payload p = b;
  vb::ipc::Payload q = p;
  // Equal pointers prove that passing through two payloads copied no bytes. The comparison below
  // uses a separately built buffer, so equality there goes by content.
  EXPECT_EQ(std::get<vb::ipc::Bytes>(q).data(), a.data());
  EXPECT_EQ(std::get<vb::ipc::Bytes>(q).size(), std::size_t{1} << 20);
  EXPECT_EQ(a, (vb::ipc::Bytes(std::vector<std::uint8_t>(1 << 20, 7))));
  EXPECT_NE(a, (vb::ipc::Bytes{7}));
}

}  // namespace

namespace {

TEST(BodyPiece, CanonicalBase64Only) {
  // Four characters give at most three bytes, so the buffer has room for any whole-quad text and
  // is trimmed to the real count: "AA==" gets 3 bytes and keeps 1. For a text like "AA=" the
  // buffer is empty, so the decoder must refuse it before writing.
  auto decode = [](std::string_view text) -> std::optional<std::string> {
    std::string out(text.size() / 4 * 3, '\0');
    auto n = vb::ipc::base64_decode_to(text, reinterpret_cast<std::uint8_t*>(out.data()));
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
  };
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  // Expected values containing zero bytes are given with a length, since they would otherwise end
  // at the first zero. In "AB==" the B leaves a set bit among the four that padding discards.
  const Case cases[] = {
      {"", std::string()},
      {"AA==", std::string(1, '\0')},
      {"AAE=", std::string("\0\1", 2)},
      {"AAEC", std::string("\0\1\2", 3)},
      {"/+9h", std::string("\xff\xef\x61")},
      {"aGVsbG8gd29ybGQ=", std::string("hello world")},
      {"AB==", std::nullopt},    // leftover bits
      {"AAF=", std::nullopt},
      {"AA=", std::nullopt},     // not whole quads
      {"AA==AAAA", std::nullopt},  // padding inside
      {"A===", std::nullopt},
      {"====", std::nullopt},
      {"AA-_", std::nullopt},    // the URL alphabet
      {"AA A", std::nullopt},
      {"AAA\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << c.text;

  // Every byte value, at every length modulo 3.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // These lengths leave remainders 2, 0 and 1 when divided by 3, so the encoded texts end with one
  // padding character, none and two.
  for (std::size_t len : {254, 255, 256}) {
    const std::string bytes = all.substr(0, len);
    vb::GStr text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    EXPECT_EQ(decode(text.get()), bytes) << len;
  }
}

}  // namespace
