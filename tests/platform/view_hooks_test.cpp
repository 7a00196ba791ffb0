// The engine hooks of a web view: downloads, permission requests, pop-ups
// and navigation decisions.
#include <glib/gstdio.h>

#include "gui_fixture.h"

namespace {

using namespace vbtest;
using namespace vb::platform;

class ViewHooksTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& w : harness().app->window_labels()) harness().app->destroy(w);
    drain();
  }
  static bool open_with(const std::string& label, ViewHooks hooks, const std::string& url) {
    WindowOptions w;
    w.label = label;
    ViewOptions v;
    v.label = label;
    v.url = url;
    auto record = recording_hooks().load;
    auto own = hooks.load;
    hooks.load = [record, own](const std::string& view, LoadEvent ev, const std::string& u) {
      record(view, ev, u);
      if (own) own(view, ev, u);
    };
    v.hooks = hooks;
    harness().loads[label].clear();
    if (!harness().app->create_window(w, v)) return false;
    return pump_until([&] {
      auto& l = harness().loads[label];
      return std::find(l.begin(), l.end(), LoadEvent::Finished) != l.end();
    });
  }
};

// Adds a route to the stand-in service of the test desktop.
bool stand_in_route(const std::string& json_spec) {
  const char* control = g_getenv("VB_STANDIN_CONTROL");
  if (!control) return false;
  const std::string url = std::string(control) + "/routes";
  const char* argv[] = {"curl", "-sf", "-X", "POST", "-H", "content-type: application/json", "--data-binary",
                        json_spec.c_str(), url.c_str(), nullptr};
  gint status = 1;
  return g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) &&
         status == 0;
}

TEST_F(ViewHooksTest, DownloadsGoWhereTheHookSaysAndRefusalsReportNothing) {
  const char* host = g_getenv("VB_SERVICE_HOST");
  if (!host || !g_getenv("VB_STANDIN_CONTROL")) GTEST_SKIP() << "needs the stand-in service";
  for (const char* path : {"/files/report.bin", "/files/refuse.bin"}) {
    ASSERT_TRUE(stand_in_route(std::string(R"({"path":")") + path +
                               R"(","status":200,"headers":{"content-type":"application/octet-stream",)"
                               R"("content-disposition":"attachment; filename=\"report.bin\""},"body_b64":"AQIDcGF5bG9hZA=="})"));
  }
  const std::string base = std::string("https://") + host;
  char* dir_c = g_dir_make_tmp("vbdl-XXXXXX", nullptr);
  const std::string dir = dir_c;
  g_free(dir_c);
  std::vector<DownloadRequest> asked;
  std::vector<DownloadResult> finished;
  ViewHooks hooks;
  hooks.download = [&](const std::string&, const DownloadRequest& r) {
    asked.push_back(r);
    if (r.url.find("refuse") != std::string::npos) return DownloadAnswer{Decision::Deny, {}};
    return DownloadAnswer{Decision::Allow, dir + "/saved.bin"};
  };
  hooks.download_finished = [&](const std::string&, const DownloadResult& r) { finished.push_back(r); };
  ASSERT_TRUE(open_with("dl", hooks, "vbapp://localhost/index.html"));
  WebKitWebView* view = harness().app->web_view("dl");

  webkit_web_view_download_uri(view, (base + "/files/report.bin").c_str());
  ASSERT_TRUE(pump_until([&] { return !finished.empty(); }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].url, base + "/files/report.bin");
  EXPECT_TRUE(g_str_has_suffix(asked[0].proposed_path.c_str(), "/report.bin")) << asked[0].proposed_path;
  EXPECT_TRUE(finished[0].ok);
  EXPECT_EQ(finished[0].path, dir + "/saved.bin");
  gchar* body = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents((dir + "/saved.bin").c_str(), &body, &length, nullptr));
  EXPECT_EQ(std::string(body, length), std::string("\x01\x02\x03payload", 10));
  g_free(body);

  // The refused one ends without a report; the next download reports as usual.
  webkit_web_view_download_uri(view, (base + "/files/refuse.bin").c_str());
  ASSERT_TRUE(pump_until([&] { return asked.size() == 2; }));
  g_unlink((dir + "/saved.bin").c_str());
  webkit_web_view_download_uri(view, (base + "/files/report.bin").c_str());
  ASSERT_TRUE(pump_until([&] { return finished.size() == 2; }));
  for (const auto& f : finished) EXPECT_EQ(f.url, base + "/files/report.bin");
}

TEST_F(ViewHooksTest, PermissionAnswersReachThePage) {
  std::vector<PermissionKind> kinds;
  PermissionAnswer answer = PermissionAnswer::Allow;
  ViewHooks hooks;
  hooks.permission = [&](const std::string&, PermissionKind k) {
    kinds.push_back(k);
    return answer;
  };
  ASSERT_TRUE(open_with("perm", hooks, "vbapp://localhost/index.html"));
  auto r = run_js("perm", "return await Notification.requestPermission();");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "granted");
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], PermissionKind::Notifications);
}

TEST_F(ViewHooksTest, PopupsOpenOnlyWhenTheHookGivesAWindow) {
  std::vector<std::string> asked;
  ViewHooks hooks;
  hooks.new_window = [&](const std::string&, const std::string& url) -> std::optional<PopupSpec> {
    asked.push_back(url);
    if (url.find("allow") == std::string::npos) return std::nullopt;
    PopupSpec spec;
    spec.window.label = "popup-1";
    spec.view.label = "popup-1";
    spec.view.hooks = recording_hooks();
    return spec;
  };
  ASSERT_TRUE(open_with("opener", hooks, "vbapp://localhost/index.html"));
  auto r = run_js("opener", "return window.open('vbapp://localhost/index.html?deny') === null;");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);
  EXPECT_FALSE(harness().app->has_window("popup-1"));

  harness().loads["popup-1"].clear();
  // The pop-up is a window of its own, not tied to its opener.
  r = run_js("opener", "return window.open('vbapp://localhost/index.html?allow') === null;");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);
  ASSERT_TRUE(pump_until([] {
    auto& l = harness().loads["popup-1"];
    return std::find(l.begin(), l.end(), LoadEvent::Finished) != l.end();
  }));
  EXPECT_TRUE(harness().app->has_window("popup-1"));
  EXPECT_EQ(asked, (std::vector<std::string>{"vbapp://localhost/index.html?deny", "vbapp://localhost/index.html?allow"}));
  // The pop-up speaks with its own label.
  r = run_js("popup-1", "return (await window.__VELBORA_IPC__.invoke('echo', {})).view;");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "popup-1");
}

TEST_F(ViewHooksTest, NavigationHookRefusesBeforeAnythingLoads) {
  std::vector<std::string> seen;
  ViewHooks hooks;
  hooks.navigation = [&](const std::string&, const NavigationRequest& r) {
    seen.push_back(r.url);
    return r.url.find("blocked") == std::string::npos ? Decision::Allow : Decision::Deny;
  };
  ASSERT_TRUE(open_with("nav", hooks, "vbapp://localhost/index.html"));
  harness().app->load_url("nav", "vbapp://localhost/index.html?blocked");
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
  drain();
  EXPECT_EQ(harness().app->view_url("nav"), "vbapp://localhost/index.html");
}

}  // namespace
