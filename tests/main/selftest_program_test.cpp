// The real program in its scripted self-test mode, started as a test desktop
// would start it: what it writes, what it says on standard error, and how it
// ends. Each suite is one run (or a few short ones) of the program, as the
// mode's own pauses make every run take a while.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/main_loop_wait.h"
#include "support/program_run.h"
#include "support/stand_in.h"
#include "support/temp_files.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Program = vb::test::ProgramRun;

constexpr const char* kSpecVar = "VELBRA_BROWSER_SELFTEST";

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

json read_json(const std::filesystem::path& path) {
  auto text = read_text(path);
  return text ? json::parse(*text, nullptr, false) : json(json::value_t::discarded);
}

// The service signs the main window in, so that the browser opens without
// the sign-in page; the third-party and sample sites answer with a page.
void prepare_service(vb::test::StandIn& stand_in) {
  ASSERT_TRUE(stand_in.clear());
  ASSERT_TRUE(stand_in.set_route(
      {{"path", "/next/"},
       {"prefix", true},
       {"status", 200},
       {"headers", {{"content-type", "text/html"}, {"set-cookie", "qor_session=abc; Path=/; Secure"}}},
       {"body", "<p>service</p>"}}));
  ASSERT_TRUE(stand_in.set_route({{"path", "/v1/office/health"}, {"status", 200}, {"body", "ok"}}));
  for (const char* host : {"site-a.test", "site-b.test", "example.com", "en.wikipedia.org", "www.bbc.com",
                           "calendar.google.com", "expired.badssl.com"})
    ASSERT_TRUE(
        stand_in.set_route({{"path", "/"},
                            {"prefix", true},
                            {"host", host},
                            {"status", 200},
                            {"headers", {{"content-type", "text/html"}}},
                            {"body", std::string("<title>") + host + "</title><p>" + host + "</p>"}}));
}

// The program started with the instructions in a file of the test's folder.
class SelftestRun {
 public:
  explicit SelftestRun(const std::string& spec_text, std::vector<std::string> args = {},
                       const std::string& program = vb::test::velbora_test_program()) {
    spec_ = dir_.path() / "spec.json";
    std::ofstream(spec_) << spec_text;
    start(spec_.string(), args, program);
  }
  // Without a file: the variable names `spec_path` as it is.
  SelftestRun(std::nullptr_t, const std::string& spec_path) {
    start(spec_path, {}, vb::test::velbora_test_program());
  }

  std::filesystem::path dir() const { return dir_.path(); }
  Program& program() { return *program_; }

 private:
  void start(const std::string& spec_path, const std::vector<std::string>& args, const std::string& program) {
    g_setenv(kSpecVar, spec_path.c_str(), TRUE);
    program_ = std::make_unique<Program>(args, std::string(), program);
    g_unsetenv(kSpecVar);
  }

  vb::test::TempDir dir_{"vb-selftest-run"};
  std::filesystem::path spec_;
  std::unique_ptr<Program> program_;
};

std::string out_spec(const std::filesystem::path& out, const std::string& rest) {
  return "{\"out\":" + json(out.string()).dump() + (rest.empty() ? "" : "," + rest) + "}";
}

// --- Short runs ---------------------------------------------------------------

// Instructions that are not an object run with every default, the
// default directory included. The program runs in a mount namespace of its
// own with a fresh "/tmp", so parallel runs never meet in the shared one;
// the shell copies what it wrote out after it ends.
TEST(SelftestDefaults, ArrayRunsEveryDefaultIntoThePrivateDefaultDirectory) {
  vb::test::StandIn stand_in;
  prepare_service(stand_in);
  vb::test::TempDir copy("vb-selftest-copy");
  // A fresh "/tmp" in the program's own mount namespace. What the run needs
  // may itself live under the shared "/tmp": the desktop's private directory
  // (home, buses, the test's folders), the build with the program, the
  // checkout. Each of those is put back in place on top, the outer ones
  // first, so the program runs as it would from wherever the checkout lies.
  const std::string run = R"(
    mount --rbind /tmp /mnt && mount -t tmpfs -o mode=1777 vb-tmp /tmp || exit 99
    printf '%s\n' "$VB_TEST_DESKTOP_DIR" "$3" "$4" | awk '{ print length($0) " " $0 }' | sort -n |
      cut -d' ' -f2- | {
        while IFS= read -r p; do
          case $p in /tmp/?*)
            r=${p#/tmp/}
            [ -e "/tmp/$r" ] && continue
            mkdir -p "/tmp/$r" && mount --rbind "/mnt/$r" "/tmp/$r" || exit 99;;
          esac
        done
      } || exit 99
    "$1"; status=$?
    stat -c %a /tmp/vb-selftest >"$2/mode"
    cp -a /tmp/vb-selftest/. "$2/" 2>/dev/null
    exit $status)";
  const std::string program = vb::test::velbora_test_program();
  SelftestRun run_array(
      "[]",
      {"--mount", "--propagation", "private", "sh", "-c", run, "sh", program, copy.path().string(),
       std::filesystem::path(program).parent_path().string(), VB_SOURCE_DIR},
      "/usr/bin/unshare");
  Program& p = run_array.program();
  EXPECT_TRUE(p.saw_line_containing("[selftest] done: /tmp/vb-selftest", 120s)) << p.output();
  EXPECT_EQ(p.wait_exit(60s), 0) << p.output();

  EXPECT_EQ(read_text(copy.path() / "mode"), "700\n");
  const json report = read_json(copy.path() / "report.json");
  ASSERT_TRUE(report.is_object()) << p.output();
  EXPECT_EQ(report["cases"], json::array());
  EXPECT_TRUE(report["downloads"].is_array()) << report.dump();
  EXPECT_EQ(report["restored"], nullptr);
  EXPECT_EQ(report["routing"], nullptr);
  EXPECT_EQ(report["windows"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(copy.path() / "soak.json"));
  // Written as the house's pretty JSON.
  EXPECT_EQ(read_text(copy.path() / "report.json")->rfind("{\n  \"cases\": [],\n  \"downloads\": ", 0), 0u);
}

TEST(SelftestDefaults, UnreadableOrBrokenInstructionsRunNothing) {
  vb::test::StandIn stand_in;
  prepare_service(stand_in);
  {
    SCOPED_TRACE("not JSON");
    SelftestRun run("{\"out\": ");
    EXPECT_TRUE(run.program().saw_line_containing("[selftest] bad spec", 60s)) << run.program().output();
    EXPECT_NE(run.program().pid(), -1);  // the program itself goes on
  }
  {
    SCOPED_TRACE("no such file");
    vb::test::TempDir dir;
    SelftestRun run(nullptr, (dir.path() / "missing.json").string());
    EXPECT_TRUE(run.program().saw_line_containing("[selftest] bad spec", 60s)) << run.program().output();
  }
}

TEST(SelftestDefaults, LinkedOutputDirectoryIsRefused) {
  vb::test::StandIn stand_in;
  prepare_service(stand_in);
  vb::test::TempDir dir;
  const auto target = dir.path() / "target";
  const auto link = dir.path() / "out";
  std::filesystem::create_directory(target);
  std::filesystem::create_directory_symlink(target, link);
  SelftestRun run(out_spec(link, "\"soak_minutes\":0"));
  Program& p = run.program();
  EXPECT_TRUE(p.saw_line_containing("[selftest] refusing output directory " + link.string() + ": ", 60s))
      << p.output();
  EXPECT_TRUE(p.saw_line_containing("[selftest] done: " + link.string(), 60s)) << p.output();
  EXPECT_EQ(p.wait_exit(60s), 0) << p.output();
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

// --- The checks, the cases and a program that stays --------------------------

// The browser's saved session: where the kept and closed tabs show.
std::optional<std::string> saved_session() {
  for (const char* root : {g_get_user_config_dir(), g_get_user_data_dir(), g_get_home_dir()}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "session.json") return read_text(it->path());
  }
  return std::nullopt;
}

TEST(SelftestChecks, RoutingCasesAndExtraWindowThenTheProgramStays) {
  vb::test::StandIn stand_in;
  prepare_service(stand_in);
  vb::test::TempDir dir;
  const auto out = dir.path() / "out";
  SelftestRun run(out_spec(out, R"("soak_minutes":0,"restore_check":true,"routing_check":true,
      "cases":[{"name":"kept","url":"https://site-a.test/kept","wait":0,"close":false},
               {"name":"closed","url":"https://site-b.test/closed","wait":0,"private":"no"}],
      "extra_windows":[{"url":"https://site-a.test/extra","minimize":true}],
      "quit":false)"));
  Program& p = run.program();
  ASSERT_TRUE(p.saw_line_containing("[selftest] soak done: ", 60s)) << p.output();
  EXPECT_EQ(
      p.lines_containing("[selftest] soak done: ")
          .at(0)
          .substr(p.lines_containing("[selftest] soak done: ").at(0).find("{")),
      R"({"counts":{},"minutes":0,"ok":true,"slowest_ms":0,"steps":0,"ui_close_failed":[],"ui_close_ok":0})");
  EXPECT_EQ(read_json(out / "soak.json"), json::parse(R"({"ok":true,"minutes":0,"steps":0,"counts":{},
      "slowest_ms":0,"ui_close_ok":0,"ui_close_failed":[]})"));
  ASSERT_TRUE(p.saw_line_containing("[selftest] done: " + out.string(), 240s)) << p.output();

  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const json report = read_json(out / "report.json");
  ASSERT_TRUE(report.is_object()) << p.output();
  SCOPED_TRACE(report.dump(2));

  EXPECT_TRUE(report["restored"].is_array());
  EXPECT_TRUE(report["downloads"].is_array());

  // Routing: every page by link, then every typed input. The check reads a
  // page's address after a fixed pause, so on a busy machine the tab may not
  // be there yet (no address) or the newest tab may still be an earlier one;
  // an address it does record is always one of the pages opened so far.
  // That each page was opened shows, without a race, in the saved session.
  const json& menu = report["routing"]["menu"];
  ASSERT_EQ(menu.size(), 7u);
  const std::string own = "vbapp://localhost/browser/";
  const std::pair<const char*, std::string> pages[] = {{"settings", own + "settings.html"},
                                                       {"history", own + "history.html"},
                                                       {"bookmarks", own + "bookmarks.html"},
                                                       {"downloads", own + "downloads.html"},
                                                       {"shields", own + "settings.html"},
                                                       {"about", own + "settings.html"},
                                                       {"licences", stand_in.url("/legal/docs-licences")}};
  // The browser's first tab, which the restore may open after its snapshot.
  std::set<std::string> opened_so_far = {own + "newtab.html"};
  for (const auto& t : report["restored"])
    if (t["url"].is_string()) opened_so_far.insert(t["url"].get<std::string>());
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(menu[i]["name"], pages[i].first);
    opened_so_far.insert(pages[i].second);
    const json& url = menu[i]["url"];
    EXPECT_TRUE(url.is_null() || (url.is_string() && opened_so_far.count(url.get<std::string>())))
        << pages[i].first << ": " << url;
  }
  const json& typed = report["routing"]["typed"];
  ASSERT_EQ(typed.size(), 14u);
  std::map<std::string, std::string> result;
  for (const auto& t : typed) result[t["input"]] = t["result"];
  EXPECT_EQ(result["javascript:alert(1)"], "blocked");
  EXPECT_EQ(result["data:text/html,hi"], "blocked");
  EXPECT_EQ(result["velbra://history"], "go vbapp://localhost/browser/history.html");
  EXPECT_EQ(result["about:blank"], "go about:blank");
  EXPECT_EQ(result["mailto:someone@example.com"], "ask-os mailto:someone@example.com");
  EXPECT_EQ(result["localhost:3000"].rfind("go http://localhost:3000", 0), 0u);
  EXPECT_EQ(result["weather tomorrow"].rfind("go https://", 0), 0u);
  for (const auto& t : typed) EXPECT_FALSE(t["result"].get<std::string>().empty()) << t.dump();

  // Both cases measured their own tab.
  const json& cases = report["cases"];
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0]["name"], "kept");
  EXPECT_EQ(cases[1]["name"], "closed");
  for (const auto& c : cases) {
    EXPECT_EQ(c["shields"], "standard");
    EXPECT_EQ(c["private"], false);
    EXPECT_EQ(c["probe"], nullptr);
    EXPECT_EQ(c["drm"], json::array());
    EXPECT_EQ(c["snapshot"], nullptr);
    EXPECT_TRUE(c["history_added"].is_number_integer());
    ASSERT_TRUE(c["tab"].is_object());
    EXPECT_EQ(c["tab"]["url"], c["url"]);
  }

  // The extra window is listed beside the first one. (The test desktop has
  // no window manager, so a minimize request is never carried out there.)
  const json& windows = report["windows"];
  ASSERT_TRUE(windows.is_object());
  std::size_t browsers = 0;
  for (const auto& w : windows["windows"])
    if (w["kind"] == "browser") ++browsers;
  EXPECT_GE(browsers, 2u);
  EXPECT_EQ(windows["count"], windows["windows"].size());

  // The program stays; the kept tab is still open, the other one is gone,
  // and every page the routing check opened has its tab.
  EXPECT_TRUE(vb::test::wait_until(
      [&] {
        auto s = saved_session();
        if (!s || s->find("site-a.test/kept") == std::string::npos ||
            s->find("site-b.test/closed") != std::string::npos)
          return false;
        for (const auto& [name, address] : pages)
          if (s->find(json(address).dump()) == std::string::npos) return false;
        return true;
      },
      60s))
      << saved_session().value_or("(no session file)");
  EXPECT_NE(p.pid(), -1);
}

// --- One short soak of the real browser ---------------------------------------

TEST(SelftestSoakRun, OneMinuteOfRandomActions) {
  vb::test::StandIn stand_in;
  prepare_service(stand_in);
  vb::test::TempDir dir;
  const auto out = dir.path() / "out";
  SelftestRun run(out_spec(out, "\"soak_minutes\":1"));
  Program& p = run.program();
  ASSERT_TRUE(p.saw_line_containing("[selftest] soak done: ", 200s)) << p.output();
  EXPECT_TRUE(p.saw_line_containing("[selftest] done: " + out.string(), 60s)) << p.output();
  EXPECT_EQ(p.wait_exit(60s), 0) << p.output();

  const json soak = read_json(out / "soak.json");
  std::cout << "soak: " << soak.dump() << "\n";  // the figures, for the log
  SCOPED_TRACE(soak.dump(2));
  ASSERT_TRUE(soak.is_object());
  EXPECT_FALSE(soak.contains("stalled_on"));
  EXPECT_FALSE(soak.contains("stalled_after"));
  EXPECT_EQ(soak["minutes"], 1);
  std::uint64_t total = 0, closes = 0;
  for (auto& [name, n] : soak["counts"].items()) {
    total += n.get<std::uint64_t>();
    if (name.rfind("close_", 0) == 0 && name != "close_tab" && name != "close_window")
      closes += n.get<std::uint64_t>();
  }
  EXPECT_GT(soak["steps"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(soak["steps"].get<std::uint64_t>(), total);
  EXPECT_EQ(soak["ui_close_ok"].get<std::uint64_t>() + soak["ui_close_failed"].size(), closes);
  EXPECT_EQ(soak["ok"], soak["ui_close_failed"].empty());
  // A close test lets the tab go within its 1.5 s; on a busy machine one may
  // miss that, but not every one of them.
  if (closes > 0) {
    EXPECT_GT(soak["ui_close_ok"].get<std::uint64_t>(), 0u);
  }
  EXPECT_TRUE(read_json(out / "report.json").is_object());
}

}  // namespace
