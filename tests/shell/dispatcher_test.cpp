/*
 * Drives vb::invoke_handler the way a page call would and checks the answer that comes back. Each
 * test puts lambdas into the shared table behind vb::command_bodies(), builds a Call and runs it,
 * then reads the Answer that the Call's Reply filled in. Sync commands have answered by the time
 * run() returns; async ones go through the runner set with vb::set_async_runner, so the tests wait
 * on the Answer before reading it. The body table and the runner are process-wide state, so the
 * tests put both back when they are done.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/build_config.h"
#include "platform/threads.h"

namespace {

using nlohmann::json;

const std::string kService(vb::build::kServiceOrigin);
// Built from kService, which must stay above it: globals in one source file are initialised in the
// order they are written.
const std::string kMainPage = kService + "/next/home";

// What the page received, awaited with a deadline for async commands.
struct Answer {
  // Guards the fields below, because an async command replies from another thread.
  std::mutex m;
  std::condition_variable cv;
  // Counts replies instead of flagging one, so a test can tell no answer and a second answer from
  // exactly one.
  int count = 0;
  bool ok = false;
  json value;
  std::string text;  // the answer as the page receives it

  // Returns true at once if the answer came before the wait began, since the predicate is tested
  // first, and false if the limit passes without one. After a true result the fields can be read
  // directly, as the reply wrote them under the same mutex.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return count > 0; });
  }
  // Takes the lock, so it can be used while a task may still be replying.
  int count_now() {
    std::lock_guard lock(m);
    return count;
  }
  // Gives a marker text for a success or a non-string value, so comparing the result with an
  // expected message fails when the command did not fail.
  std::string error() {
    std::lock_guard lock(m);
    return !ok && value.is_string() ? value.get<std::string>() : std::string("<not an error>");
  }
};

// Keeps answer declared before inv, because members are initialised in that order and the Reply
// inside inv copies the pointer.
struct Call {
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  vb::ipc::Invocation inv;

  // The one label serves as both webview label and window label; the empty braces are the headers,
  // which a test can fill in before run(). The Reply holds its own shared pointer to the Answer,
  // so a late reply still has somewhere to write after the Call is gone.
  Call(std::string command, vb::ipc::Payload payload, std::string label = "main",
       std::string url = kMainPage)
      : inv{std::move(command), std::move(payload), {}, label, label, std::move(url),
            vb::ipc::Reply([a = answer](bool ok, std::string text) {
              std::lock_guard lock(a->m);
              ++a->count;
              a->ok = ok;
              // Parses before the text is moved away on the next line; swapping the two would
              // parse an emptied string.
              a->value = json::parse(text);
              a->text = std::move(text);
              a->cv.notify_all();
            })} {}

  // The result says whether the command name was known, not whether the command succeeded: a
  // refused call also returns true.
  bool run() { return vb::invoke_handler(inv); }
};

// Runs each task on a thread of its own, joined when the test ends.
class ThreadRunner {
 public:
  // The installed runner points back to this object, so it must not be used after the destructor
  // has cleared it.
  ThreadRunner() {
    vb::set_async_runner([this](std::function<void()> task) {
      std::lock_guard lock(m_);
      threads_.emplace_back(std::move(task));
    });
  }
  // Clears the runner first so that no new task is added through it, then joins, since destroying
  // a joinable std::thread ends the program. Locals declared after the runner are destroyed before
  // this join, so a test has to wait for its answers before it returns.
  ~ThreadRunner() {
    vb::set_async_runner(nullptr);
    std::lock_guard lock(m_);
    for (auto& t : threads_) t.join();
  }

 private:
  std::mutex m_;
  std::vector<std::thread> threads_;
};

class Dispatcher : public ::testing::Test {
 protected:
  // Empties the table on both sides of a test. Bodies often capture the test's locals by
  // reference, and one left behind would point at variables that no longer exist.
  void SetUp() override { vb::command_bodies() = vb::CommandBodies{}; }
  void TearDown() override { vb::command_bodies() = vb::CommandBodies{}; }
};

// Lists each command name once. The loops over it rely on that, so a new command belongs here and
// in the counts of the next test.
const char* const kAllNames[] = {
    "browser_chrome", "browser_page", "desktop_info", "doc_ai", "doc_cache", "doc_command",
    "doc_export_data", "doc_export_failed", "doc_info", "doc_linked", "doc_read_local",
    "doc_saved", "doc_session", "doc_show_main", "doc_state", "doc_write_back",
    "engine_action", "engine_status", "hide_quick", "notify_native", "open_browser",
    "open_document", "open_external", "open_in_main", "print_page", "report_lumo_number",
    "secure_delete", "secure_get", "secure_set", "set_badge_count", "set_badge_part",
    "tabs_activate", "tabs_close", "tabs_new", "tabs_state", "windows_focus", "windows_list",
};

// Looks up each name and turns the result back into text, which must give the same name.
// Collecting the results in a set shows that no two names share a command: a shared one would
// leave fewer than 37 entries.
TEST_F(Dispatcher, RecognisesExactlyTheThirtySevenNames) {
  std::set<vb::Command> seen;
  int async = 0;
  for (const char* name : kAllNames) {
    auto c = vb::find_command(name);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(vb::command_name(*c), name);
    seen.insert(*c);
    async += vb::is_async(*c) ? 1 : 0;
  }
  EXPECT_EQ(seen.size(), 37u);
  EXPECT_EQ(async, 11);
  // Near misses have to fail: other case, added spaces or a newline, one letter too few or too
  // many, and a hyphen for the underscore.
  for (const char* name : {"Desktop_info", "desktop_info ", " desktop_info", "desktop_inf",
                           "desktop_infoo", "", "doc_a", "doc-ai", "DOC_AI", "tabs_new\n",
                           "plugin:event|listen", "report_lumo_numbers"})
    EXPECT_FALSE(vb::find_command(name)) << name;
  // The explicit length of 8 covers doc_ai, the null character and the x. A lookup that stopped at
  // the null would see doc_ai and wrongly match.
  EXPECT_FALSE(vb::find_command(std::string_view("doc_ai\0x", 8)));
}

// A false result leaves the reply unused, so whoever called invoke_handler still owes the page an
// answer.
TEST_F(Dispatcher, UnknownNameIsNotHandledAndNotAnswered) {
  Call c("Desktop_info", json::object());
  EXPECT_FALSE(c.run());
  EXPECT_EQ(c.answer->count, 0);
}

TEST_F(Dispatcher, ArgumentErrors) {
  // Counts body runs across the whole table; it must still be zero at the end, as an argument
  // error has to stop the call before its body.
  int ran = 0;
  vb::command_bodies().set_badge_count = [&](const vb::Caller&, const vb::SetBadgeCountArgs&) {
    ++ran;
    return vb::Result<json>(json(nullptr));
  };
  vb::command_bodies().doc_saved = [&](const vb::Caller&, const vb::DocSavedArgs&) {
    ++ran;
    return vb::Result<json>(json(nullptr));
  };
  vb::command_bodies().notify_native = [&](const vb::Caller&, const vb::NotifyNativeArgs&) {
    ++ran;
    return vb::Result<json>(json(nullptr));
  };
  const std::string bad_count = "invalid args `count` for command `set_badge_count`: ";
  struct Case {
    const char* command;
    vb::ipc::Payload payload;
    std::string error;
  };
  // The wording depends on the kind of mistake. A whole number outside 0 to 4294967295 is an
  // invalid value, while a fraction, string, null, boolean or list is an invalid type. A key in
  // the wrong case counts as missing.
  const Case cases[] = {
      {"set_badge_count", json::parse(R"({"count": -1})"),
       bad_count + "invalid value: integer `-1`, expected u32"},
      {"set_badge_count", json::parse(R"({"count": 4294967296})"),
       bad_count + "invalid value: integer `4294967296`, expected u32"},
      {"set_badge_count", json::parse(R"({"count": 1.5})"),
       bad_count + "invalid type: floating point `1.5`, expected u32"},
      {"set_badge_count", json::parse(R"({"count": "7"})"),
       bad_count + "invalid type: string \"7\", expected u32"},
      {"set_badge_count", json::parse(R"({"count": null})"),
       bad_count + "invalid type: null, expected u32"},
      {"set_badge_count", json::parse(R"({"count": true})"),
       bad_count + "invalid type: boolean `true`, expected u32"},
      {"set_badge_count", json::parse(R"({"count": [1]})"),
       bad_count + "invalid type: sequence, expected u32"},
      {"set_badge_count", json::parse(R"({"Count": 1})"),
       "command set_badge_count missing required key count"},
      {"set_badge_count", json::object(), "command set_badge_count missing required key count"},
      // A payload that is JSON but no object: every key is missing.
      {"set_badge_count", json::parse("[3]"), "command set_badge_count missing required key count"},
      {"set_badge_count", json(nullptr), "command set_badge_count missing required key count"},
      {"set_badge_count", vb::ipc::Bytes{1, 2, 3},
       "command set_badge_count expected a value for key count but the IPC call used a bytes "
       "payload"},
      // The first failing argument in table order is the one reported.
      {"doc_saved", json::parse(R"({"handle": 5, "req": -1})"),
       "invalid args `handle` for command `doc_saved`: invalid type: integer `5`, expected a "
       "string"},
      {"doc_saved", json::parse(R"({"handle": "h", "req": 1})"),
       "command doc_saved missing required key ok"},
      {"doc_saved", json::parse(R"({"handle": "h", "req": 1, "ok": "yes"})"),
       "invalid args `ok` for command `doc_saved`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"doc_saved", json::parse(R"({"handle": "h", "req": 1, "ok": true, "error": 3})"),
       "invalid args `error` for command `doc_saved`: invalid type: integer `3`, expected a "
       "string"},
      {"notify_native", json::parse(R"({"id": 1, "title": "t", "body": {}})"),
       "invalid args `body` for command `notify_native`: invalid type: map, expected a string"},
      // Optional keys are still keyed: a bytes payload cannot carry them.
      {"notify_native", vb::ipc::Bytes{},
       "command notify_native expected a value for key id but the IPC call used a bytes "
       "payload"},
  };
  // These commands are sync, so the count is read straight after run() without waiting.
  for (const auto& c : cases) {
    Call call(c.command, c.payload);
    EXPECT_TRUE(call.run());
    ASSERT_EQ(call.answer->count, 1) << c.error;
    EXPECT_FALSE(call.answer->ok);
    EXPECT_EQ(call.answer->error(), c.error);
  }
  EXPECT_EQ(ran, 0);
}

// A huge or long value named in an error is cut after 200 characters.
TEST_F(Dispatcher, ErrorsQuoteOnlyTheStartOfALongValue) {
  // The part of the message before the quoted value, the same for each case below.
  const std::string bad_count = "invalid args `count` for command `set_badge_count`: invalid type: string ";
  // Each é takes two bytes in UTF-8, so this case tells characters from bytes: 200 of them are
  // kept, which is 400 bytes, where a cut by bytes would keep only 100.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "é";
  std::string accents_200;
  for (int i = 0; i < 200; ++i) accents_200 += "é";
  struct Case {
    std::string value, quoted;
  };
  // The cases sit on both sides of the limit: 200 characters are quoted whole, while 201 lose the
  // last one and gain an ellipsis. The first value is 50 MiB long. In the last, the limit applies
  // before escaping: 150 letters and 50 quote marks are kept, and those 50 then take 100
  // characters in the message.
  const Case cases[] = {
      {std::string(50u << 20, 'a'), "\"" + std::string(200, 'a') + "\u2026\""},
      {std::string(200, 'b'), "\"" + std::string(200, 'b') + "\""},
      {std::string(201, 'c'), "\"" + std::string(200, 'c') + "\u2026\""},
      {accents, "\"" + accents_200 + "\u2026\""},
      {std::string(150, 'q') + std::string(100, '"'), "\"" + std::string(150, 'q') + [] {
         std::string s;
         for (int i = 0; i < 50; ++i) s += "\\\"";
         return s;
       }() + "\u2026\""},
  };
  for (const auto& c : cases) {
    Call call("set_badge_count", json{{"count", c.value}});
    EXPECT_TRUE(call.run());
    // Prints only the first 20 characters of the value on a failure, because the first case would
    // otherwise put 50 MiB into the log.
    EXPECT_EQ(call.answer->error(), bad_count + c.quoted + ", expected u32") << c.value.substr(0, 20);
  }
}

// Answers reach the page with their members in ascending order, but a
// record of a declared shape keeps the order its body built.
TEST_F(Dispatcher, AnswersKeepTheMemberOrderTheBodyBuilt) {
  // This body returns ordered_json, which keeps members in the order they were inserted, so app
  // comes first although features would sort before platform.
  vb::command_bodies().desktop_info = [](const vb::Caller&, const vb::NoArgs&) {
    vb::ordered_json info;
    info["app"] = "Velbora";
    info["version"] = "1.4.3";
    info["platform"] = "linux";
    info["features"] = {"z", "a"};
    return vb::Result<vb::ordered_json>(std::move(info));
  };
  // Plain json keeps object members sorted by key, so install comes out first although it is set
  // last, and within it done comes before state.
  vb::command_bodies().engine_status = [](const vb::Caller&, const vb::NoArgs&) {
    json status;
    status["version"] = "1";
    status["mode"] = "ask";
    status["install"] = {{"state", "missing"}, {"done", 0}};
    return vb::Result<json>(std::move(status));
  };
  Call info("desktop_info", json::object());
  EXPECT_TRUE(info.run());
  // Compares the raw text, because the parsed value is plain json, whose sorted members would hide
  // the order that was sent. The list keeps z before a, since only object members are ever
  // reordered.
  EXPECT_EQ(info.answer->text, R"({"app":"Velbora","version":"1.4.3","platform":"linux","features":["z","a"]})");
  Call status("engine_status", json::object(), "enginepack", "vbapp://localhost/enginepack.html");
  EXPECT_TRUE(status.run());
  EXPECT_EQ(status.answer->text, R"({"install":{"done":0,"state":"missing"},"mode":"ask","version":"1"})");
}

TEST_F(Dispatcher, ValuesReachTheBody) {
  // Lives outside the body, which copies its arguments here, so they can be examined after the
  // call has ended.
  vb::DocStateArgs state;
  vb::command_bodies().doc_state = [&](const vb::Caller&, const vb::DocStateArgs& a) {
    state = a;
    return vb::Result<json>(json(nullptr));
  };
  // The handle alone is enough for doc_state; the other arguments may be left out.
  Call only_handle("doc_state", json::parse(R"({"handle": "abc"})"), "doc-1");
  EXPECT_TRUE(only_handle.run());
  EXPECT_TRUE(only_handle.answer->ok);
  EXPECT_TRUE(only_handle.answer->value.is_null());
  EXPECT_EQ(state.handle, "abc");
  // Asks whether each optional holds anything, not what it holds: an argument wrongly filled in
  // with false would fail here too.
  EXPECT_FALSE(state.online || state.modified || state.loaded || state.version ||
               state.can_write || state.name);

  // Covers the remaining ways an argument can arrive. A false is kept apart from an absent value,
  // a null is read as absent, the largest 64-bit number arrives exactly, and the unknown key extra
  // is ignored.
  Call full("doc_state",
            json::parse(R"({"handle": "h", "online": true, "modified": false, "loaded": null,
                            "version": 18446744073709551615, "can_write": true, "name": "a.docx",
                            "extra": 1})"),
            "doc-1");
  EXPECT_TRUE(full.run());
  EXPECT_TRUE(full.answer->ok);
  EXPECT_EQ(state.online, std::optional<bool>(true));
  EXPECT_EQ(state.modified, std::optional<bool>(false));
  EXPECT_FALSE(state.loaded);
  EXPECT_EQ(state.version, std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(state.can_write, std::optional<bool>(true));
  EXPECT_EQ(state.name, std::optional<std::string>("a.docx"));

  // One more than the largest unsigned 64-bit number. The JSON parser can hold it only as a
  // floating point number, so the command must refuse it instead of rounding it or wrapping it to
  // 0.
  Call too_big("doc_state", json::parse(R"({"handle": "h", "version": 18446744073709551616})"),
               "doc-1");
  EXPECT_TRUE(too_big.run());
  EXPECT_FALSE(too_big.answer->ok);
  // Finding the text at position 0 means the message starts with it; the wording after that is
  // left open.
  EXPECT_EQ(too_big.answer->error().rfind("invalid args `version` for command `doc_state`: ", 0), 0u);

  // Starts with a value, so that the check further down proves the body ran and overwrote it with
  // an empty optional.
  std::optional<std::string> tag = "unset";
  std::uint32_t id = 0;
  vb::command_bodies().notify_native = [&](const vb::Caller&, const vb::NotifyNativeArgs& a) {
    tag = a.tag;
    id = a.id;
    return vb::Result<json>(json(nullptr));
  };
  Call no_tag("notify_native",
              json::parse(R"({"id": 4294967295, "title": "T", "body": "B", "tag": null})"));
  EXPECT_TRUE(no_tag.run());
  EXPECT_TRUE(no_tag.answer->ok) << no_tag.answer->value;
  EXPECT_FALSE(tag);
  // The largest 32-bit number is still accepted; the set_badge_count cases above show that the
  // next one is refused.
  EXPECT_EQ(id, 4294967295u);

  vb::OpenBrowserArgs browser;
  vb::command_bodies().open_browser = [&](const vb::Caller&, const vb::OpenBrowserArgs& a) {
    browser = a;
    return vb::Result<json>(json(nullptr));
  };
  // The page's key is private, a reserved word in C++, so the value arrives in the field
  // private_window.
  Call priv("open_browser", json::parse(R"({"private": true})"));
  EXPECT_TRUE(priv.run());
  EXPECT_EQ(browser.private_window, std::optional<bool>(true));
  EXPECT_FALSE(browser.url);
}

TEST_F(Dispatcher, CallerCheckComesAfterArgumentsAndBeforeTheBody) {
  // Stays at zero through the refused calls and goes to one with the accepted call at the end.
  int ran = 0;
  vb::command_bodies().set_badge_count = [&](const vb::Caller&, const vb::SetBadgeCountArgs&) {
    ++ran;
    return vb::Result<json>(json(nullptr));
  };
  vb::command_bodies().desktop_info = [&](const vb::Caller&, const vb::NoArgs&) {
    ++ran;
    return vb::Result<vb::ordered_json>(vb::ordered_json{{"version", "1.4.3"}});
  };
  vb::command_bodies().hide_quick = [&](const vb::Caller&, const vb::NoArgs&) {
    ++ran;
    return vb::Result<json>(json(nullptr));
  };
  vb::command_bodies().open_external = [&](const vb::Caller&, const vb::OpenExternalArgs&) {
    ++ran;
    return vb::Result<json>(json(nullptr));
  };
  struct Case {
    const char* command;
    json payload;
    std::string label, url, error;
  };
  // Besides the order of the checks, the cases cover a wrong label on the right page, the right
  // label on a page of the program's own, and the service's host with another port or with a user
  // name.
  const Case cases[] = {
      // A bad argument from a wrong caller: the argument error wins.
      {"set_badge_count", json::parse(R"({"count": -1})"), "quick", kMainPage,
       "invalid args `count` for command `set_badge_count`: invalid value: integer `-1`, "
       "expected u32"},
      {"set_badge_count", json::parse(R"({"count": 1})"), "quick", kMainPage, "forbidden"},
      {"set_badge_count", json::parse(R"({"count": 1})"), "main", "vbapp://localhost/index.html",
       "forbidden"},
      {"set_badge_count", json::parse(R"({"count": 1})"), "main", kService + ":8443/next",
       "forbidden"},
      {"desktop_info", json::object(), "main", "vbapp://localhost/index.html", "forbidden"},
      {"desktop_info", json::object(), "main", "https://user@" + kService.substr(8) + "/", "forbidden"},
      {"hide_quick", json::object(), "main", kMainPage, "forbidden"},
      // Admitted by the permission table from the local document host, but
      // not the service's application.
      {"open_external", json::parse(R"({"url": "https://example.com/"})"), "doc-3",
       "http://127.0.0.1:41234/doc", "forbidden"},
  };
  for (const auto& c : cases) {
    Call call(c.command, c.payload, c.label, c.url);
    EXPECT_TRUE(call.run());
    ASSERT_EQ(call.answer->count, 1);
    EXPECT_EQ(call.answer->error(), c.error) << c.command << " " << c.label << " " << c.url;
  }
  EXPECT_EQ(ran, 0);

  // The www host counts as the service's origin, and desktop_info asks for no particular label, so
  // quick may call it. This success also shows that the bodies were in place, so the zero above
  // came from the refusals.
  Call ok("desktop_info", json::object(), "quick", "https://www." + kService.substr(8) + "/next");
  EXPECT_TRUE(ok.run());
  EXPECT_TRUE(ok.answer->ok);
  EXPECT_EQ(ok.answer->value, (json{{"version", "1.4.3"}}));
  EXPECT_EQ(ran, 1);
}

TEST_F(Dispatcher, BodyAnswers) {
  // An error returned by the body reaches the page as its text. The body also sees the caller's
  // label and address, and this command runs from a page outside the service because the
  // dispatcher puts no caller check on it.
  vb::command_bodies().doc_command = [](const vb::Caller& caller, const vb::DocCommandArgs& a)
      -> vb::Result<json> {
    if (a.action != "save") return vb::err("unknown action");
    EXPECT_EQ(caller.webview_label, "doc-9");
    EXPECT_EQ(caller.url, "https://x.example/");
    return json(nullptr);
  };
  Call bad("doc_command", json::parse(R"({"handle": "h", "action": "fly"})"), "doc-9",
           "https://x.example/");
  EXPECT_TRUE(bad.run());
  EXPECT_EQ(bad.answer->error(), "unknown action");
  Call good("doc_command", json::parse(R"({"handle": "h", "action": "save"})"), "doc-9",
            "https://x.example/");
  EXPECT_TRUE(good.run());
  EXPECT_TRUE(good.answer->ok);

  // A value that cannot be written as JSON is a failure, not a success.
  vb::command_bodies().doc_info = [](const vb::Caller&, const vb::HandleArgs&) {
    // The byte ff can never occur in UTF-8, so writing this string as JSON fails after the body
    // has already reported success.
    return vb::Result<vb::ordered_json>(vb::ordered_json(std::string("bad \xff utf-8")));
  };
  Call unwritable("doc_info", json::parse(R"({"handle": "h"})"), "doc-1");
  EXPECT_TRUE(unwritable.run());
  EXPECT_FALSE(unwritable.answer->ok);
  EXPECT_NE(unwritable.answer->error().find("UTF-8"), std::string::npos)
      << unwritable.answer->error();
}

// With the table empty, a known command must answer with an error that names it. The call is built
// to pass the argument and caller checks, so that the missing body is the only reason left to
// fail.
TEST_F(Dispatcher, MissingBodyIsAnErrorNeverASuccess) {
  for (const char* name : kAllNames) {
    // Async commands need a runner, which this test does not set; the next test covers them.
    if (vb::is_async(*vb::find_command(name))) continue;
    // A payload that satisfies every sync command's arguments.
    json args = {{"handle", "h"}, {"action", "a"}, {"req", 1},      {"error", "e"},
                 {"id", "1"},     {"version", 1},  {"ok", true},    {"title", "t"},
                 {"body", "b"},   {"kind", "k"},   {"name", "n"},   {"url", "u"},
                 {"path", "p"},   {"display", "d"}, {"count", 1},   {"source", "s"}};
    // This command takes a number as id, so the string in the shared arguments would be refused
    // before the missing body was noticed.
    if (std::string(name) == "notify_native") args["id"] = 1;
    const std::string n = name;
    // Two commands accept only the quick window; main does for the others.
    Call call(name, args, n == "hide_quick" || n == "open_in_main" ? "quick" : "main", kMainPage);
    EXPECT_TRUE(call.run()) << name;
    ASSERT_EQ(call.answer->count, 1) << name;
    EXPECT_FALSE(call.answer->ok) << name;
    EXPECT_EQ(call.answer->error(), vb::unavailable_text(name)) << name;
  }
  // Pins the wording itself, because the loop compares against the same function and would not
  // notice a change in it.
  EXPECT_EQ(vb::unavailable_text("tabs_new"), "command tabs_new is not available in this build");
}

// Which caller check each command carries: none, the app origin, or the
// app origin and a window label. Without bodies, a call that passes its check
// answers "not available", so the answer shows which check ran.
TEST_F(Dispatcher, EachCommandCarriesItsCallerCheck) {
  // Runs each task at once on the calling thread, so async commands have answered when run()
  // returns and one loop can cover both kinds.
  vb::set_async_runner([](std::function<void()> task) { task(); });
  // A command in none of these three sets is expected to carry no check, so a new one with a check
  // must be added to the right set.
  const std::set<std::string> origin_only = {"desktop_info", "open_external"};
  const std::set<std::string> quick_only = {"hide_quick", "open_in_main"};
  const std::set<std::string> main_only = {
      "notify_native", "print_page", "open_document", "open_browser", "set_badge_part",
      "set_badge_count", "report_lumo_number", "secure_get", "secure_set", "secure_delete",
      "windows_focus", "windows_list"};
  const std::string start_page = "vbapp://localhost/index.html";
  const std::string www_page = "https://www." + kService.substr(8) + "/next";
  for (const char* name : kAllNames) {
    const std::string n = name;
    // Holds the keys of async commands as well, such as key, value and op. Keys a command does not
    // know are ignored, so one object serves them all.
    json args = {{"handle", "h"}, {"action", "a"}, {"req", 1},       {"error", "e"},
                 {"id", "1"},     {"version", 1},  {"ok", true},     {"title", "t"},
                 {"body", "b"},   {"kind", "k"},   {"name", "n"},    {"url", "u"},
                 {"path", "p"},   {"display", "d"}, {"count", 1},    {"source", "s"},
                 {"key", "k"},    {"value", "v"},  {"op", "o"}};
    if (n == "notify_native") args["id"] = 1;
    // A label check includes the origin check, so a labelled command also counts as checked; one
    // with only the origin check accepts a foreign label.
    const bool labelled = quick_only.count(n) || main_only.count(n);
    const bool checked = labelled || origin_only.count(n);
    const std::string own_label = quick_only.count(n) ? "quick" : "main";
    // The last column follows from the sets. For hide_quick the first two cases pass and the other
    // four are forbidden; for desktop_info only the start page and the port 8443 are; for doc_info
    // none is.
    struct Case {
      std::string label, url;
      bool forbidden;
    } cases[] = {
        {own_label, kMainPage, false},
        {own_label, www_page, false},
        {own_label, start_page, checked},
        {own_label, kService + ":8443/next", checked},
        {"other", kMainPage, labelled},
        {quick_only.count(n) ? "main" : "quick", kMainPage, labelled},
    };
    for (const auto& c : cases) {
      Call call(name, args, c.label, c.url);
      EXPECT_TRUE(call.run()) << name;
      ASSERT_EQ(call.answer->count, 1) << name;
      EXPECT_EQ(call.answer->error(), c.forbidden ? "forbidden" : vb::unavailable_text(name))
          << name << " from " << c.label << " on " << c.url;
    }
  }
  // Removes the runner again, since the fixture resets only the bodies and a later test expects to
  // find none.
  vb::set_async_runner(nullptr);
}

TEST_F(Dispatcher, AsyncCommandsRunOnTheRunner) {
  {
    // No runner yet: a clear refusal, nothing runs.
    Call early("secure_get", json::parse(R"({"key": "k"})"));
    // Even without a runner the name counts as handled, and the refusal is given before run()
    // returns, so no wait is needed.
    EXPECT_TRUE(early.run());
    EXPECT_EQ(early.answer->error(), "not ready");
  }
  ThreadRunner runner;
  const auto caller_thread = std::this_thread::get_id();
  std::thread::id body_thread;
  // Writes body_thread from the runner's thread. The test reads it only after wait(), which makes
  // the write visible.
  vb::command_bodies().secure_get = [&](const vb::Caller&, const vb::SecureKeyArgs& a) {
    body_thread = std::this_thread::get_id();
    return vb::Result<json>(json("value of " + a.key));
  };
  Call get("secure_get", json::parse(R"({"key": "k"})"));
  EXPECT_TRUE(get.run());
  ASSERT_TRUE(get.answer->wait());
  EXPECT_TRUE(get.answer->ok);
  EXPECT_EQ(get.answer->value, json("value of k"));
  EXPECT_NE(body_thread, caller_thread);

  // Argument and caller errors are answered from the task as well.
  Call missing("secure_get", json::object());
  EXPECT_TRUE(missing.run());
  ASSERT_TRUE(missing.answer->wait());
  EXPECT_EQ(missing.answer->error(), "command secure_get missing required key key");
  Call wrong("secure_get", json::parse(R"({"key": "k"})"), "quick");
  EXPECT_TRUE(wrong.run());
  ASSERT_TRUE(wrong.answer->wait());
  EXPECT_EQ(wrong.answer->error(), "forbidden");
  // No body is set for browser_page, so an async command reports that from its task too.
  Call absent("browser_page", json::parse(R"({"op": "x"})"), "btab-1-1",
              "vbapp://localhost/browser/newtab.html");
  EXPECT_TRUE(absent.run());
  ASSERT_TRUE(absent.answer->wait());
  EXPECT_EQ(absent.answer->error(), vb::unavailable_text("browser_page"));

  // Raw requests reach the body whole: headers and bytes.
  vb::RawRequest seen;
  vb::command_bodies().doc_write_back = [&](const vb::Caller&, const vb::RawRequest& r) {
    seen = r;
    return vb::Result<json>(json("written"));
  };
  Call raw("doc_write_back", vb::ipc::Bytes{7, 8, 9}, "doc-2", kService + "/desktop/doc");
  // Headers are added after construction, because Call always starts with none; they have to be in
  // place before run().
  raw.inv.headers = {{"x-doc-handle", "h"}, {"x-doc-version", "3"}};
  EXPECT_TRUE(raw.run());
  ASSERT_TRUE(raw.answer->wait());
  EXPECT_EQ(raw.answer->value, json("written"));
  EXPECT_EQ(seen.headers.at("x-doc-version"), "3");
  EXPECT_EQ(std::get<vb::ipc::Bytes>(seen.payload), (vb::ipc::Bytes{7, 8, 9}));

  // A document-sized body reaches the body without a copy on the way.
  const vb::ipc::Bytes big(std::vector<std::uint8_t>(64u << 20, 1));
  Call large("doc_write_back", big, "doc-2", kService + "/desktop/doc");
  EXPECT_TRUE(large.run());
  ASSERT_TRUE(large.answer->wait());
  // Equal addresses prove that the Call, the dispatcher and the copy into seen all refer to the
  // one buffer.
  EXPECT_EQ(std::get<vb::ipc::Bytes>(seen.payload).data(), big.data());
  EXPECT_EQ(std::get<vb::ipc::Bytes>(seen.payload).size(), big.size());
}

// A body that hands its waiting work on returns at once; the page gets what
// the work answers, once, and never the body's own placeholder.
TEST_F(Dispatcher, HandedOnWorkAnswersThePageLater) {
  ThreadRunner runner;
  // Holds back the work of both calls until the test has seen that nothing was answered.
  vb::platform::OneShot<bool> release;
  vb::platform::OneShot<bool> body_returned;
  // Passes the caller's answer slot on, so that finish can reply after the body has returned. The
  // path and finish are captured by value, because the body's arguments may be gone when the
  // thread uses them.
  vb::command_bodies().doc_ai = [&](const vb::Caller& c, const vb::DocAiArgs& a) {
    auto placeholder = vb::answer_when_done<json>(c.answer_slot, [&, path = a.path](vb::Finish<json> finish) {
      std::thread([&, path, finish] {
        // Gives up after 60 seconds, so a failed test does not leave this thread waiting forever.
        release.wait_for(std::chrono::seconds(60));
        if (path == "run") finish(json("ran"));
        else finish(vb::err("refused later"));
      }).detach();
    });
    // Sent only once answer_when_done has come back, which shows that the body did not wait for
    // its work.
    body_returned.send(true);
    return placeholder;
  };
  Call run("doc_ai", json::parse(R"({"handle": "h", "path": "run"})"), "doc-1", kService + "/desktop/doc");
  Call refused("doc_ai", json::parse(R"({"handle": "h", "path": "x"})"), "doc-1", kService + "/desktop/doc");
  EXPECT_TRUE(run.run());
  EXPECT_TRUE(refused.run());
  // The bodies are done while their work still waits: nothing answered yet.
  ASSERT_TRUE(body_returned.wait_for(std::chrono::seconds(60)));
  // A zero here shows that the placeholder returned by the body was not sent to the page.
  EXPECT_EQ(run.answer->count_now(), 0);
  release.send(true);
  ASSERT_TRUE(run.answer->wait(std::chrono::seconds(60)));
  ASSERT_TRUE(refused.answer->wait(std::chrono::seconds(60)));
  EXPECT_EQ(run.answer->value, json("ran"));
  EXPECT_EQ(refused.answer->error(), "refused later");
  // The work's answer must be the only one, with no second reply from the placeholder.
  EXPECT_EQ(run.answer->count_now(), 1);

  // Called without the dispatcher, the body waits for its work instead.
  auto direct = vb::answer_from<json>(nullptr, [](std::function<void()> f) { std::thread(f).detach(); },
                                      [] { return vb::Result<json>(json(7)); });
  // With a null slot there is no page to answer later, so the result itself comes back to the
  // caller.
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, json(7));
}

TEST_F(Dispatcher, BrowserOperationArguments) {
  ThreadRunner runner;
  // Overwritten by each call, so it shows what the latest body received.
  std::optional<json> args;
  vb::command_bodies().browser_chrome = [&](const vb::Caller&, const vb::BrowserOpArgs& a) {
    args = a.args;
    return vb::Result<json>(json(a.op));
  };
  // A missing args and a null one both arrive as empty, while 0 is a real value and must not be
  // taken for absent.
  struct Case {
    json payload;
    std::optional<json> args;
  } cases[] = {
      {json::parse(R"({"op": "go"})"), std::nullopt},
      {json::parse(R"({"op": "go", "args": null})"), std::nullopt},
      {json::parse(R"({"op": "go", "args": [1, "a"]})"), json::parse(R"([1, "a"])")},
      {json::parse(R"({"op": "go", "args": 0})"), json(0)},
  };
  for (const auto& c : cases) {
    Call call("browser_chrome", c.payload, "bchrome-1", "vbapp://localhost/browser/chrome.html");
    EXPECT_TRUE(call.run());
    ASSERT_TRUE(call.answer->wait());
    // The body answers with op, which proves it ran; args alone would not, as it is empty before
    // the first call too.
    EXPECT_EQ(call.answer->value, json("go"));
    EXPECT_EQ(args, c.args);
  }
}

}  // namespace
