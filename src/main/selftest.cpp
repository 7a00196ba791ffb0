/*
 * Drives the program through a JSON script and records what happened. A detached thread runs
 * `run`, which sleeps between steps and sends the work on windows and tabs to the main thread
 * through `on_main`, waiting a limited time for each answer. Results gather in one `ReportParts`
 * that is written at the end, while the soak gets a file of its own. The order of the steps
 * matters, since they all act on the same windows, tabs and history.
 */
#include "main/selftest.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "common/file_bytes.h"
#include "common/log.h"
#include "main/selftest_out_dir.h"
#include "main/selftest_report.h"
#include "main/selftest_soak.h"
#include "main/selftest_spec.h"
#include "main/selftest_steps.h"
#include "main/startup.h"
#include "platform/threads.h"

namespace vb::selftest {
namespace {

using nlohmann::json;
using platform::App;
using namespace std::chrono_literals;

constexpr auto kReplyDeadline = 30s;

// One step on the main thread; nothing when no answer came in time.
template <class T>
std::optional<T> on_main(std::function<T()> step) {
  // The steps handed in capture by value, so none of them refers to a caller's local after the
  // wait has been given up.
  return platform::call_on_main<T>(std::move(step), kReplyDeadline);
}

// A step without a value: whether it answered.
bool on_main_done(std::function<void()> step) {
  // Returning true gives the step a value, so an empty result can only mean that no answer came.
  return on_main<bool>([step = std::move(step)] {
           step();
           return true;
         })
      .has_value();
}

void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void sleep_seconds(std::uint64_t s) {
  // A wait of many years is as good as forever and keeps the clock's sums
  // in range.
  constexpr std::uint64_t kLongest = 100ULL * 365 * 24 * 3600;
  // The cap is 3,153,600,000 seconds, about 3.2e18 nanoseconds, which still fits a signed 64-bit
  // count (about 9.2e18).
  std::this_thread::sleep_for(std::chrono::seconds(static_cast<std::int64_t>(std::min(s, kLongest))));
}

// A failed write is left out of the report on purpose: the standard error
// lines still tell how far the run came.
void write_selftest_file(const OutputDir& out, const char* name, const json& value) {
  (void)out.write(name, pretty_json(value));
}

std::optional<std::string> case_snapshot(const OutputDir& out, const std::string& case_name) {
  const std::string file = case_name + ".png";
  if (!out.has(file)) return std::nullopt;
  return out.path_of(file);
}

SoakSteps soak_steps(App* app) {
  SoakSteps s;
  s.now = [] { return Clock::now(); };
  s.sleep = sleep_for;
  s.close_test = [app](std::string_view way, std::uint64_t r) {
    // `way` is only a view, so the step takes a string of its own.
    return on_main<std::optional<std::string>>(
        [app, way = std::string(way), r] { return close_test(*app, way, r); });
  };
  s.tab_gone = [app](const std::string& tab) {
    return on_main<bool>([app, tab] { return tab_gone(*app, tab); });
  };
  s.action = [app](const SoakRequest& req) { return on_main_done([app, req] { soak_action(*app, req); }); };
  // An empty step answers as soon as the main thread gets round to it, which makes it a test of
  // whether that thread still responds.
  s.ping = [] { return on_main_done([] {}); };
  return s;
}

json routing_check(App* app) {
  json menu = json::array();
  for (std::string_view page : kMenuPages) {
    const std::string link = "velbra://" + std::string(page);
    const auto tab = on_main<std::optional<std::string>>([app, link] { return open_link(*app, link); });
    sleep_for(2s);
    std::optional<std::string> address;
    // The outer optional is empty when no answer came, the inner one when the link gave no tab;
    // both must hold before the label is read. Otherwise the page's url stays null.
    if (tab && *tab) {
      const std::string label = **tab;
      if (auto a = on_main<std::optional<std::string>>([app, label] { return tab_address(*app, label); }))
        address = *a;
    }
    menu.push_back({{"name", page}, {"url", address ? json(*address) : json(nullptr)}});
  }
  json typed = json::array();
  for (const auto& input : typed_inputs()) {
    auto result = on_main<std::string>([app, input] { return typed_input(*app, input); });
    typed.push_back({{"input", input}, {"result", result.value_or("")}});
  }
  return {{"menu", menu}, {"typed", typed}};
}

void run_cases(App* app, const Spec& spec, const OutputDir& out, json& results) {
  for (const CaseSpec& c : spec.cases) {
    // Signed, so that a history going from 5 entries to 3 during the case gives -2 instead of
    // wrapping round. A count without an answer is taken as 0.
    const std::int64_t before =
        static_cast<std::int64_t>(on_main<std::size_t>([app] { return history_length(*app); }).value_or(0));
    const auto opened = on_main<std::optional<std::string>>([app, c] { return open_case(*app, c); });
    if (!opened || !*opened) {
      results.push_back(case_without_tab(c));
      continue;
    }
    const std::string tab = **opened;
    sleep_seconds(c.wait_s);
    on_main_done([app, tab] { probe_tab(*app, tab); });
    // The tab is read only after this wait, and closed only after it has been read.
    sleep_for(16s);
    auto info = on_main<std::optional<json>>([app, tab] { return tab_info(*app, tab); });
    const std::int64_t after =
        static_cast<std::int64_t>(on_main<std::size_t>([app] { return history_length(*app); }).value_or(0));
    results.push_back(
        case_result(c, info ? *info : std::optional<json>{}, after - before, case_snapshot(out, c.name)));
    // Writes the bare array of cases so far, so a run that breaks off still leaves its finished
    // cases. The final report object later replaces it under the same name.
    write_selftest_file(out, "report.json", results);
    if (c.close) on_main_done([app, tab] { close_case_tab(*app, tab); });
  }
}

std::optional<json> extra_windows(App* app, const std::vector<ExtraWindowSpec>& windows) {
  for (const auto& w : windows) {
    on_main_done([app, w] { open_extra_window(*app, w); });
    sleep_for(4s);
  }
  sleep_for(3s);
  on_main_done([app] { toggle_window_list(*app); });
  sleep_for(2s);
  return on_main<json>([app] { return window_list(*app); });
}

void run(App* app, const json& spec_value) {
  const Spec spec = read_spec(spec_value);
  const OutputDir out(spec.out);
  // A refusal does not stop the run: the steps still go ahead, and each write fails because the
  // directory holds no open descriptor.
  if (out.refused()) log_line("selftest", "refusing output directory " + out.path() + ": " + *out.refused());
  sleep_for(4s);

  if (spec.share_cookie_test) {
    on_main_done([app] { set_shared_cookie(*app); });
    sleep_for(1s);
  }
  ReportParts report;
  // Comes before the soak, the routing check and the cases, so the snapshot does not include tabs
  // those steps open.
  if (spec.restore_check) {
    on_main_done([app] { show_browser_step(*app); });
    sleep_for(8s);
    report.restored = on_main<json>([app] { return tab_snapshot(*app); });
  }
  if (spec.soak_minutes) {
    const json soak = run_soak(*spec.soak_minutes, spec.docs, spec.files, soak_steps(app));
    write_selftest_file(out, "soak.json", soak);
    log_line("selftest", "soak done: " + compact_json(soak));
  }
  if (spec.routing_check) report.routing = routing_check(app);
  run_cases(app, spec, out, report.cases);
  if (spec.extra_windows) report.windows = extra_windows(app, *spec.extra_windows);
  report.downloads = on_main<json>([app] { return downloads_list(*app); });

  write_selftest_file(out, "report.json", report_object(report));
  log_line("selftest", "done: " + out.path());
  if (!spec.quit) return;
  sleep_for(2s);
  // The exit is queued for the main thread, as this code runs on the runner's own.
  platform::post_to_main([app] { app->exit(0); });
}

}  // namespace
}  // namespace vb::selftest

namespace vb {

void run_selftest(platform::App& app, const nlohmann::json& spec) { selftest::run(&app, spec); }

void start_selftest_from_env(platform::App& app) {
  using nlohmann::json;
  const char* var = std::getenv(startup::kSelftestVar);
  if (!var || !g_utf8_validate(var, -1, nullptr)) return;
  ReadResult bytes = read_file_bytes(var);
  // With exceptions turned off, bad JSON parses to a discarded value. An unreadable file is given
  // the same value, so one test below covers both.
  json spec =
      bytes ? json::parse(bytes->begin(), bytes->end(), nullptr, false) : json(json::value_t::discarded);
  if (spec.is_discarded()) {
    log_line("selftest", "bad spec");
    return;
  }
  // The detached thread keeps this pointer and nothing joins it, so `app` must outlive the run.
  platform::App* handle = &app;
  // The runner only sleeps, waits on the main thread and writes files.
  std::thread([handle, spec = std::move(spec)] { run_selftest(*handle, spec); }).detach();
}

}  // namespace vb
