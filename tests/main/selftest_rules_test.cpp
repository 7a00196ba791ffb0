// The self-test's display-free half: reading the instructions with their
// defaults, the soak's generator and decisions against a scripted program
// and clock, the shapes of what it writes, and the output directory's
// refusals.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "main/selftest_out_dir.h"
#include "main/selftest_report.h"
#include "main/selftest_soak.h"
#include "main/selftest_spec.h"
#include "support/temp_files.h"

namespace {

using nlohmann::json;
using namespace vb::selftest;
using namespace std::chrono_literals;

// Every row is read and compared field by field, so a value of the wrong type has to give its own
// default without disturbing its neighbours. Texts that are not objects, such as [] or null, give
// the defaults throughout.
TEST(SelftestSpec, TypedDefaults) {
  struct Case {
    const char* spec;
    bool restore, quit;
    // Empty and 0 are different answers: a missing, negative, fractional or text value leaves this
    // empty, while an explicit 0 is kept. Even 1.0 counts as unusable, because the JSON parser
    // stores it as a floating-point number.
    std::optional<std::uint64_t> soak;
    std::string out;
    // List lengths, which show that the two lists filter differently: [{},5] keeps both cases, the
    // 5 included, while ["a.docx",3,null,"b.odt"] keeps only its two strings. Anything that is not
    // an array counts as an empty list.
    std::size_t cases, docs;
    // Whether extra_windows is set at all: an empty array counts as present, an object does not.
    bool extra;
  };
  const Case cases[] = {
      {"[]", false, true, std::nullopt, "/tmp/vb-selftest", 0, 0, false},
      {"\"x\"", false, true, std::nullopt, "/tmp/vb-selftest", 0, 0, false},
      {"null", false, true, std::nullopt, "/tmp/vb-selftest", 0, 0, false},
      {R"({"restore_check":true,"quit":false,"soak_minutes":0,"out":"/o"})", true, false, 0, "/o", 0, 0,
       false},
      // Look-alikes of the right type take the default.
      {R"({"restore_check":1,"quit":"false","soak_minutes":-1,"out":5})", false, true, std::nullopt,
       "/tmp/vb-selftest", 0, 0, false},
      {R"({"quit":0,"soak_minutes":1.5})", false, true, std::nullopt, "/tmp/vb-selftest", 0, 0, false},
      {R"({"soak_minutes":1.0})", false, true, std::nullopt, "/tmp/vb-selftest", 0, 0, false},
      {R"({"soak_minutes":18446744073709551615})", false, true, 18446744073709551615ULL, "/tmp/vb-selftest",
       0, 0, false},
      {R"({"cases":{"name":"a"},"docs":"a.docx","extra_windows":{}})", false, true, std::nullopt,
       "/tmp/vb-selftest", 0, 0, false},
      {R"({"cases":[{},5],"docs":["a.docx",3,null,"b.odt"],"extra_windows":[]})", false, true, std::nullopt,
       "/tmp/vb-selftest", 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const Spec s = read_spec(json::parse(c.spec));
    EXPECT_EQ(s.restore_check, c.restore);
    EXPECT_EQ(s.quit, c.quit);
    EXPECT_EQ(s.soak_minutes, c.soak);
    EXPECT_EQ(s.out, c.out);
    EXPECT_EQ(s.cases.size(), c.cases);
    EXPECT_EQ(s.docs.size(), c.docs);
    EXPECT_EQ(s.extra_windows.has_value(), c.extra);
    EXPECT_FALSE(s.share_cookie_test);
    EXPECT_FALSE(s.routing_check);
  }
}

// An empty object, a bare number and an object with every key of the wrong type must all read as
// the same default case.
TEST(SelftestSpec, CaseAndExtraWindowDefaults) {
  for (const char* text :
       {"{}", "5", R"({"name":1,"url":null,"wait":-3,"shields":true,"private":"yes","close":0})"}) {
    SCOPED_TRACE(text);
    const CaseSpec c = read_case(json::parse(text));
    EXPECT_EQ(c.name, "case");
    EXPECT_EQ(c.url, "about:blank");
    EXPECT_EQ(c.wait_s, 12u);
    EXPECT_EQ(c.shields, "standard");
    EXPECT_FALSE(c.is_private);
    EXPECT_TRUE(c.close);
  }
  // With the right types each value is taken as given. The wait of 0 matters most: it must stay 0
  // and not be mistaken for a missing value, which would give 12.
  const CaseSpec c = read_case(json::parse(
      R"({"name":"n","url":"https://a.test/","wait":0,"shields":"off","private":true,"close":false})"));
  EXPECT_EQ(c.name, "n");
  EXPECT_EQ(c.url, "https://a.test/");
  EXPECT_EQ(c.wait_s, 0u);
  EXPECT_EQ(c.shields, "off");
  EXPECT_TRUE(c.is_private);
  EXPECT_FALSE(c.close);

  // An extra window without a usable url keeps it empty, unlike a case, which falls back to
  // about:blank.
  const ExtraWindowSpec plain = read_extra_window(json::parse("[1]"));
  EXPECT_FALSE(plain.url);
  EXPECT_FALSE(plain.is_private);
  EXPECT_FALSE(plain.minimize);
  const ExtraWindowSpec w =
      read_extra_window(json::parse(R"({"url":"https://a.test/","private":true,"minimize":true})"));
  EXPECT_EQ(w.url, "https://a.test/");
  EXPECT_TRUE(w.is_private);
  EXPECT_TRUE(w.minimize);
}

TEST(SelftestSoak, GeneratorFromTheFixedSeed) {
  // The draws are listed in the order the soak makes them with no documents or files, so adding,
  // dropping or reordering a draw shifts every later value. The soak tests below rely on the same
  // sequence: "action restore 30", "sleep 1068" and "close middle 367" are these numbers.
  Xorshift64 rng;
  EXPECT_EQ(rng.next() % 8, 5u);      // first iteration: a regular action
  EXPECT_EQ(rng.next() % 12, 6u);     // "restore"
  EXPECT_EQ(rng.next() % 1000, 30u);  // its number
  EXPECT_EQ(rng.next() % 11, 1u);     // its sample
  // The pause between iterations, from 400 to 1599 ms; here the remainder is 668.
  EXPECT_EQ(400 + rng.next() % 1200, 1068u);
  EXPECT_EQ(rng.next() % 8, 1u);  // second iteration: close by middle button
  EXPECT_EQ(rng.next() % 1000, 367u);
  EXPECT_EQ(soak_action_name(6), "restore");
  EXPECT_EQ(soak_samples().size(), 11u);
  EXPECT_EQ(soak_samples()[5], "velbra://history");
  EXPECT_TRUE(soak_samples()[7].ends_with(".invalid/"));
}

// A program and clock that the soak drives: time passes only by sleeping
// and by actions that take time.
struct ScriptedProgram {
  // Starts at the clock's zero, so t minus a default time_point is the time the soak has used.
  Clock::time_point t{};
  std::vector<std::string> log;
  std::vector<SoakRequest> requests;
  // The answer has two levels. This default is built from nullopt, which empties the outer
  // optional, and the soak then goes on to a regular action. A string inside both levels names the
  // tab that was closed, and tab_gone is asked about it next.
  std::function<std::optional<std::optional<std::string>>(std::string_view, std::uint64_t)> close =
      [](std::string_view, std::uint64_t) { return std::optional<std::optional<std::string>>(std::nullopt); };
  // True means the tab went, false that it stayed, and an empty result that the program gave no
  // answer, which ends the soak as a stall.
  std::function<std::optional<bool>(const std::string&)> gone = [](const std::string&) { return true; };
  // Receives the number of the action counted from 1, because the request is stored before the
  // question is put. Returning false means that the program stopped answering.
  std::function<bool(std::size_t call)> answer = [](std::size_t) { return true; };
  std::function<bool()> ping = [] { return true; };
  std::chrono::milliseconds action_takes{0};

  // The callbacks hold a pointer to this object, so it must outlive the soak and stay where it is.
  // They look up close, gone, answer and ping at the time of the call, which lets a test replace
  // those first.
  SoakSteps steps() {
    SoakSteps s;
    s.now = [this] { return t; };
    s.sleep = [this](std::chrono::milliseconds d) {
      log.push_back("sleep " + std::to_string(d.count()));
      t += d;
    };
    s.close_test = [this](std::string_view way, std::uint64_t r) {
      log.push_back("close " + std::string(way) + " " + std::to_string(r));
      return close(way, r);
    };
    // Neither this nor ping is logged, so the log holds sleeps, closes and actions only.
    s.tab_gone = [this](const std::string& tab) { return gone(tab); };
    s.action = [this](const SoakRequest& req) {
      log.push_back("action " + std::string(soak_action_name(req.action)) + " " + std::to_string(req.r));
      requests.push_back(req);
      // Time passes even when the action then goes unanswered, so a stalled action still counts
      // towards slowest_ms.
      t += action_takes;
      return answer(requests.size());
    };
    s.ping = [this] { return ping(); };
    return s;
  }
};

TEST(SelftestSoak, NoMinutesNoIteration) {
  ScriptedProgram p;
  const json result = run_soak(0, {}, {}, p.steps());
  EXPECT_EQ(result, json::parse(R"({"ok":true,"minutes":0,"steps":0,"counts":{},"slowest_ms":0,
                                    "ui_close_ok":0,"ui_close_failed":[]})"));
  EXPECT_TRUE(p.log.empty());
  // The longer text is found at the key's own position only if the empty object prints as {} on
  // the same line. The comparison above has already shown that the key exists.
  EXPECT_EQ(pretty_json(result).find("\"counts\": {}"), pretty_json(result).find("\"counts\""));
}

TEST(SelftestSoak, FirstIterationsFollowTheGenerator) {
  ScriptedProgram p;
  // Every close names a tab and the default gone says it went, so each close in this run succeeds.
  p.close = [](std::string_view, std::uint64_t) {
    return std::optional<std::optional<std::string>>(std::optional<std::string>("btab-1-2"));
  };
  const json result = run_soak(1, {}, {}, p.steps());
  ASSERT_GE(p.log.size(), 5u);
  EXPECT_EQ(p.log[0], "action restore 30");
  EXPECT_EQ(p.requests[0].sample, soak_samples()[1]);
  EXPECT_FALSE(p.requests[0].doc);
  EXPECT_EQ(p.log[1], "sleep 1068");
  EXPECT_EQ(p.log[2], "close middle 367");
  // A close that named a tab is followed by a fixed wait of 1500 ms instead of a drawn pause.
  EXPECT_EQ(p.log[3], "sleep 1500");

  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["minutes"], 1);
  std::uint64_t total = 0;
  for (auto& [name, n] : result["counts"].items()) total += n.get<std::uint64_t>();
  // Closes are counted as steps too, each under its own way of closing, so the counts must add up
  // to the steps exactly.
  EXPECT_EQ(result["steps"].get<std::uint64_t>(), total);
  EXPECT_GT(result["counts"].value("close_middle", 0), 0);
  EXPECT_EQ(result["ui_close_ok"].get<std::uint64_t>(), result["counts"].value("close_x", 0) +
                                                            result["counts"].value("close_middle", 0) +
                                                            result["counts"].value("close_cmd_w", 0));
  // Only sleeping moves this clock, as action_takes is 0, so no action can have taken any time.
  EXPECT_EQ(result["slowest_ms"], 0);
  EXPECT_GE(p.t - Clock::time_point{}, 60s);
}

TEST(SelftestSoak, ACloseThatClosesNothingFallsThroughToAnAction) {
  ScriptedProgram p;
  p.answer = [](std::size_t call) { return call < 2; };  // stops answering at the second action
  const json result = run_soak(1, {}, {}, p.steps());
  // No sleep stands between the close and the second action: when nothing was closed, the same
  // iteration carries on. The close leaves no trace in the result either, which has two steps,
  // both of them "restore".
  EXPECT_EQ(p.log, (std::vector<std::string>{"action restore 30", "sleep 1068", "close middle 367",
                                             "action restore 987"}));
  EXPECT_EQ(result, json::parse(R"({"ok":false,"stalled_on":"restore","steps":2,"counts":{"restore":2},
                                    "slowest_ms":0})"));
}

TEST(SelftestSoak, DocumentsAndFilesAreDrawnOnlyFromTheirLists) {
  ScriptedProgram p;
  // The third action goes unanswered, which ends the run after exactly three requests.
  p.answer = [](std::size_t call) { return call < 3; };
  run_soak(1, {"a.docx", "b.odt"}, {"c.pdf"}, p.steps());
  ASSERT_EQ(p.requests.size(), 3u);
  // A document and a file are filled in for each request, whichever action was drawn.
  for (const auto& r : p.requests) {
    ASSERT_TRUE(r.doc);
    EXPECT_TRUE(*r.doc == "a.docx" || *r.doc == "b.odt");
    EXPECT_EQ(r.file, "c.pdf");
  }
  // With files but no documents the document must stay empty and not be taken from the other list.
  ScriptedProgram q;
  q.answer = [](std::size_t) { return false; };
  run_soak(1, {}, {"c.pdf"}, q.steps());
  ASSERT_EQ(q.requests.size(), 1u);
  EXPECT_FALSE(q.requests[0].doc);
}

// A result that stalled on an action names it in stalled_on, and one that stalled on the ping
// names the action before it in stalled_after. Whole objects are compared, so an extra or missing
// key fails as well.
TEST(SelftestSoak, StallsAndFailures) {
  {
    SCOPED_TRACE("no answer to the first action");
    ScriptedProgram p;
    // The action is counted before its answer is known, hence one step and one "restore" although
    // it never completed.
    p.answer = [](std::size_t) { return false; };
    p.action_takes = 250ms;
    EXPECT_EQ(
        run_soak(1, {}, {}, p.steps()),
        json::parse(
            R"({"ok":false,"stalled_on":"restore","steps":1,"counts":{"restore":1},"slowest_ms":250})"));
  }
  {
    SCOPED_TRACE("no answer to the ping after it");
    ScriptedProgram p;
    p.ping = [] { return false; };
    EXPECT_EQ(
        run_soak(1, {}, {}, p.steps()),
        json::parse(
            R"({"ok":false,"stalled_after":"restore","steps":1,"counts":{"restore":1},"slowest_ms":0})"));
  }
  {
    SCOPED_TRACE("no answer whether the closed tab went");
    ScriptedProgram p;
    p.close = [](std::string_view, std::uint64_t) {
      return std::optional<std::optional<std::string>>(std::optional<std::string>("btab-1-2"));
    };
    // The first iteration is a regular action that succeeds, so the stall comes in the second. The
    // close itself is not counted: steps stays at 1, and this result carries no counts or
    // slowest_ms.
    p.gone = [](const std::string&) { return std::nullopt; };
    EXPECT_EQ(run_soak(1, {}, {}, p.steps()),
              json::parse(R"({"ok":false,"stalled_on":"close_middle","steps":1})"));
  }
  {
    SCOPED_TRACE("a tab that stayed");
    ScriptedProgram p;
    p.close = [](std::string_view, std::uint64_t) {
      return std::optional<std::optional<std::string>>(std::optional<std::string>("btab-3-9"));
    };
    // A definite "still there" is a failed close and not a stall. It makes ok false and is listed
    // as the way of closing, a colon and the tab.
    p.gone = [](const std::string&) { return false; };
    const json result = run_soak(1, {}, {}, p.steps());
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["ui_close_ok"], 0);
    ASSERT_FALSE(result["ui_close_failed"].empty());
    EXPECT_EQ(result["ui_close_failed"][0], "middle:btab-3-9");
  }
}

TEST(SelftestSoak, EndOfAnEndlessSoakStaysOnTheClock) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(soak_end(now, 2), now + 120s);
  // The largest count must be capped at the clock's last moment, since adding that many minutes
  // would overflow and could put the end in the past.
  EXPECT_EQ(soak_end(now, ~std::uint64_t{0}), Clock::time_point::max());
  // A billion minutes is 6e19 ns, more than a signed 64-bit count of nanoseconds can hold (about
  // 9.2e18), so the cap has to cover values well below the largest input too.
  EXPECT_GT(soak_end(now, 1'000'000'000), now);
}

TEST(SelftestReport, ShapesAndOrder) {
  CaseSpec c;
  c.name = "kept";
  c.url = "https://site-a.test/";
  // The history difference may be negative and keeps its sign. The missing probe and snapshot
  // appear as null, so the keys are there in any case.
  const json r = case_result(c, json{{"url", "https://site-a.test/"}}, -2, std::nullopt);
  EXPECT_EQ(r,
            json::parse(R"({"name":"kept","url":"https://site-a.test/","shields":"standard","private":false,
      "tab":{"url":"https://site-a.test/"},"probe":null,"drm":[],"history_added":-2,"snapshot":null})"));
  EXPECT_EQ(case_result(c, std::nullopt, 0, "/o/kept.png")["tab"], nullptr);
  EXPECT_EQ(case_result(c, std::nullopt, 0, "/o/kept.png")["snapshot"], "/o/kept.png");
  EXPECT_EQ(case_without_tab(c), json::parse(R"({"name":"kept","error":"no tab"})"));

  // An empty report still has every key: the cases are an empty list and the other parts are null.
  EXPECT_EQ(report_object({}),
            json::parse(R"({"cases":[],"downloads":null,"restored":null,"routing":null,"windows":null})"));
  // Keys in byte order, two spaces deep; a broken text does not stop the write.
  EXPECT_EQ(pretty_json(json{{"b", 1}, {"B", json::array({true})}, {"a", json::object()}}),
            "{\n  \"B\": [\n    true\n  ],\n  \"a\": {},\n  \"b\": 1\n}");
  // The byte FF is not valid UTF-8, on which the JSON library's dump throws by default. Here it
  // becomes the replacement character U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(compact_json(json{{"t", std::string("a\xff")}}), "{\"t\":\"a\xEF\xBF\xBD\"}");
}

TEST(SelftestReport, RoutingInputsAndResults) {
  EXPECT_EQ(kMenuPages.size(), 7u);
  ASSERT_EQ(typed_inputs().size(), 14u);
  EXPECT_EQ(typed_inputs()[0], "vbapp://localhost/browser/settings.html");
  EXPECT_EQ(typed_inputs()[13], "localhost:3000");
  using K = vb::browser::InputOutcome::Kind;
  EXPECT_EQ(typed_result({K::Load, "https://a.test/"}), "go https://a.test/");
  EXPECT_EQ(typed_result({K::External, "mailto:a@example.com"}), "ask-os mailto:a@example.com");
  // A refusal is the bare word, with no address and no trailing space.
  EXPECT_EQ(typed_result({K::Refused, ""}), "blocked");
}

TEST(SelftestReport, NewestTab) {
  struct Case {
    std::vector<std::string> labels;
    // The last number decides, compared as a number: in the second row 2, 10 and 3 make btab-1-10
    // the newest, although it is neither last in the list nor last in text order.
    std::optional<std::string> newest;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"btab-1-2", "btab-1-10", "btab-2-3"}, "btab-1-10"},
      {{"btab-2-4", "btab-1-4"}, "btab-1-4"},                     // equal numbers: the later one
      {{"btab-1-x", "nodash"}, "nodash"},                         // not numbers: 0 each
      {{"btab-1-1", "btab-1-99999999999999999999"}, "btab-1-1"},  // too large: 0
  };
  for (const auto& c : cases) EXPECT_EQ(newest_tab(c.labels), c.newest);
}

// Constructing the object already creates or opens the directory, so each call has an effect on
// disk. An empty result means the directory was accepted.
std::optional<std::string> refusal(const std::string& path) { return OutputDir(path).refused(); }

TEST(SelftestOutDir, CreatedPrivateAndRefusedWhenNotOurs) {
  vb::test::TempDir tmp;
  // None of a, b and out exists yet, so the whole chain has to be made.
  const std::string dir = tmp.path().string() + "/a/b/out";
  EXPECT_EQ(refusal(dir + "/"), std::nullopt);
  struct stat st {};
  // lstat does not follow links, so this proves that a real directory was made at the path itself.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(refusal(dir), std::nullopt);  // already there and ours

  // A link in its place, to a directory or to nothing, is refused and
  // nothing is made where it points.
  const std::string target = tmp.path().string() + "/elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  const std::string link = tmp.path().string() + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(refusal(link), "it is a symbolic link");
  // A trailing slash makes the system follow a link, so the slashes have to be removed before the
  // path is examined.
  EXPECT_EQ(refusal(link + "//"), "it is a symbolic link");
  const std::string dangling = tmp.path().string() + "/dangling";
  ASSERT_EQ(::symlink((tmp.path().string() + "/nothing").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(refusal(dangling), "it is a symbolic link");
  EXPECT_FALSE(std::filesystem::exists(tmp.path().string() + "/nothing"));
  {
    // After a refusal the object can still be used, but a write must fail and leave the link's
    // target empty.
    const OutputDir refused(link);
    EXPECT_FALSE(refused.write("report.json", "{}"));
    EXPECT_TRUE(std::filesystem::is_empty(target));
  }
  // A link earlier in the path is the tester's own choice and is followed.
  EXPECT_EQ(refusal(link + "/inner"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(target + "/inner"));

  // Only root can give a directory away. Other users take the root directory as the example, which
  // belongs to someone else.
  if (::geteuid() == 0) {
    const std::string foreign = tmp.path().string() + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(refusal(foreign), "it belongs to another user");
  } else {
    EXPECT_EQ(refusal("/"), "it belongs to another user");
  }
}

// The directory that was checked is the one written to: once it is open, a
// link put in its place afterwards leads nowhere.
TEST(SelftestOutDir, WritesGoToTheCheckedDirectoryNotALinkPutInItsPlace) {
  vb::test::TempDir tmp;
  const std::string dir = tmp.path().string() + "/out";
  const std::string moved = tmp.path().string() + "/moved";
  const std::string target = tmp.path().string() + "/target";
  const OutputDir out(dir);
  ASSERT_EQ(out.refused(), std::nullopt);
  // Renaming moves the directory without replacing it, so a handle opened earlier still refers to
  // it while its old name becomes free for the link.
  ASSERT_EQ(::rename(dir.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), dir.c_str()), 0);
  vb::test::write_text(target + "/kept.png", "picture");

  EXPECT_TRUE(out.write("report.json", "{\"cases\": []}"));
  EXPECT_TRUE(out.write("soak.json", "{}"));
  EXPECT_TRUE(out.write("report.json", "{}"));  // replaced in place
  EXPECT_FALSE(out.has("kept.png"));            // a picture is looked for there too
  // The target must hold just the picture put there above; any file written through the link would
  // show up in this list.
  EXPECT_EQ(std::vector<std::string>{"kept.png"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(target)) names.push_back(e.path().filename());
    return names;
  }());
  EXPECT_EQ(vb::test::read_text(moved + "/report.json"), "{}");
  EXPECT_EQ(vb::test::read_text(moved + "/soak.json"), "{}");
  vb::test::write_text(moved + "/case.png", "picture");
  EXPECT_TRUE(out.has("case.png"));
  // This only joins the path given at the start with the name. It is not updated for the rename,
  // even though the file was found in the moved directory.
  EXPECT_EQ(out.path_of("case.png"), dir + "/case.png");
}

// An empty directory is the working one, as joining it with a file name
// gives, never the root.
TEST(SelftestOutDir, EmptyPathIsTheWorkingDirectory) {
  vb::test::TempDir tmp;
  const auto before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back below, before the
  // temporary directory is removed. The checks in between are EXPECTs, which do not return early
  // and skip that step.
  std::filesystem::current_path(tmp.path());
  {
    const OutputDir out("");
    EXPECT_EQ(out.refused(), std::nullopt);
    EXPECT_TRUE(out.write("report.json", "{}"));
    // No slash may be put in front, as "/case.png" would name a file in the root.
    EXPECT_EQ(out.path_of("case.png"), "case.png");
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(vb::test::read_text(tmp.path() / "report.json"), "{}");
}

}  // namespace
