// The permission table and the dispatcher together, in the order the
// framework applies them to a page's call.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/build_config.h"
#include "shell/dispatcher.h"
#include "shell/permissions.h"

namespace {

using nlohmann::json;

const std::string kGateOrigin(vb::build::kServiceOrigin);

// Keeps answered apart from ok, so a call that got no reply is not mistaken for one that was
// refused.
struct Outcome {
  bool answered = false;
  bool ok = false;
  json value;
};

// Sends one call through the permission table and then the dispatcher, and returns the reply. It
// does not wait, so it suits only commands that answer before invoke_handler returns.
Outcome call(const std::string& command, json payload, const std::string& window,
             const std::string& webview, const std::string& url) {
  auto out = std::make_shared<Outcome>();
  // The webview label comes before the window label here, the reverse of this function's own
  // parameters; both are strings, so a swap would still compile.
  vb::ipc::Invocation inv{command, std::move(payload), {}, webview, window, url,
                          vb::ipc::Reply([out](bool ok, std::string text) {
                            out->answered = true;
                            out->ok = ok;
                            out->value = json::parse(text);
                          })};
  // The permission table decides first, so a refused call never reaches argument parsing or a
  // body. An unknown name that got through would be left unanswered by the dispatcher, so the last
  // branch replies for it.
  if (!vb::command_allowed(inv.command, inv.window_label, inv.webview_label, inv.url))
    inv.reply.reject(vb::acl_rejection(inv.command));
  else if (!vb::invoke_handler(inv))
    inv.reply.reject("Command " + inv.command + " not found");
  return *out;
}

class Gate : public ::testing::Test {
 protected:
  void SetUp() override {
    vb::command_bodies() = vb::CommandBodies{};
    // The generic second parameter lets one lambda fit commands with different argument types.
    // desktop_info needs its own, because its body returns ordered_json.
    auto ok = [](const vb::Caller&, const auto&) { return vb::Result<json>(json("ran")); };
    auto& b = vb::command_bodies();
    b.open_external = ok;
    b.desktop_info = [](const vb::Caller&, const vb::NoArgs&) {
      return vb::Result<vb::ordered_json>(vb::ordered_json("ran"));
    };
    b.tabs_new = ok;
    b.engine_status = ok;
    b.set_badge_count = ok;
  }
  void TearDown() override { vb::command_bodies() = vb::CommandBodies{}; }
};

TEST_F(Gate, EdgeCasesOfTheTableAndTheBodies) {
  struct Case {
    std::string command;
    json payload;
    std::string window, webview, url;
    bool ok;
    json value;
  };
  // The expected text shows which stage stopped a call: the ACL wording comes from the table,
  // forbidden from the caller check, and invalid args from argument parsing. The two tabs_new
  // cases differ only in the webview label, so the window label alone does not decide. The www
  // address is refused by the table for desktop_info, although the dispatcher's own check accepts
  // that host.
  const Case cases[] = {
      {"open_external", {{"url", "https://example.com/"}}, "doc-3", "doc-3",
       "http://127.0.0.1:41234/doc", false, "forbidden"},
      {"open_external", {{"url", "https://example.com/"}}, "doc-3", "doc-3",
       kGateOrigin + "/desktop/doc", true, "ran"},
      {"desktop_info", json::object(), "main", "main", "vbapp://localhost/index.html", false,
       "forbidden"},
      {"desktop_info", json::object(), "main", "main", "https://www." + kGateOrigin.substr(8) + "/",
       false, "Command desktop_info not allowed by ACL"},
      {"tabs_new", json::object(), "doctabs-1", "doc-2", "vbapp://localhost/tabs.html", false,
       "Command tabs_new not allowed by ACL"},
      {"tabs_new", json::object(), "doctabs-1", "doctabbar-2", "vbapp://localhost/tabs.html", true,
       "ran"},
      {"engine_status", json::object(), "enginepack", "enginepack", kGateOrigin + "/next", false,
       "Command engine_status not allowed by ACL"},
      {"engine_status", json::object(), "enginepack", "enginepack",
       "vbapp://localhost/enginepack.html", true, "ran"},
      {"set_badge_count", {{"count", 1}}, "viewer-1", "viewer-1", kGateOrigin + "/next", false,
       "Command set_badge_count not allowed by ACL"},
      {"Desktop_info", json::object(), "main", "main", kGateOrigin + "/next", false,
       "Command Desktop_info not allowed by ACL"},
      {"set_badge_count", {{"count", 4294967296}}, "main", "main", kGateOrigin + "/next", false,
       "invalid args `count` for command `set_badge_count`: invalid value: integer `4294967296`, "
       "expected u32"},
  };
  for (const auto& c : cases) {
    auto out = call(c.command, c.payload, c.window, c.webview, c.url);
    // Stops the test when no reply came, as the comparisons below would only look at default
    // values.
    ASSERT_TRUE(out.answered) << c.command;
    EXPECT_EQ(out.ok, c.ok) << c.command << " " << c.webview << " " << c.url;
    EXPECT_EQ(out.value, c.value) << c.command << " " << c.webview << " " << c.url;
  }
}

}  // namespace
