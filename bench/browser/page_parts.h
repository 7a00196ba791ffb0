// Where the time from opening an internal page to its filled state goes,
// read from the "parts" line of bench_browser_program (wall-clock
// milliseconds: the opening, the tab made, the page's own load figures, each
// page command's departure, arrival on the native side and answer, and the
// filled state).
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_figures.h"

namespace vb::bench {

// The parts of one opening, in milliseconds; in the order they happen.
struct PageParts {
  double make_tab = 0;  // create_tab on the main thread
  double to_fetch = 0;  // from the tab made to the page's document being asked for (web process, navigation)
  double document = 0;  // the document's answer from the own scheme
  double scripts = 0;   // parsing, scripts and styles until the document is loaded
  double first_call = 0;  // from the document's answer to the page's first command
  double hop_in = 0;      // the first command's way to the native side
  double commands = 0;    // from the first command sent to the last answer in
  double drawing = 0;     // from the last answer to the page filled, in the page
  double to_frame = 0;    // from the page filled to just after its next frame
  double seen = 0;        // from there until the bench's poll saw it (up to 5 ms of polling)
  std::map<std::string, double> op_round_trip;  // per operation, as the page sees it
  // Meanwhile: the longest wait of a command task for a pool thread, the
  // longest command task, the longest the main loop did not turn.
  double pool_wait = 0, pool_task = 0, main_stall = 0;
};

inline const char* const kPartNames[] = {"tab made",
                                         "web process and navigation",
                                         "document answered",
                                         "scripts and styles",
                                         "to the first command",
                                         "first command to native side",
                                         "commands in flight",
                                         "drawing in the page",
                                         "to the next frame drawn",
                                         "until seen from outside",
                                         "(longest pool wait)",
                                         "(longest command task)",
                                         "(longest main-loop stall)"};

inline std::vector<double> part_values(const PageParts& p) {
  return {p.make_tab, p.to_fetch, p.document, p.scripts,   p.first_call, p.hop_in,    p.commands,
          p.drawing,  p.to_frame, p.seen,     p.pool_wait, p.pool_task,  p.main_stall};
}

// The parts of one "parts" line's JSON; nothing when the page's figures
// are missing.
inline std::optional<PageParts> read_page_parts(const std::string& text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("page") || !j["page"].is_object()) return std::nullopt;
  const auto& page = j["page"];
  auto num = [](const nlohmann::json& o, const char* key) {
    return o.contains(key) && o[key].is_number() ? o[key].get<double>() : 0.0;
  };
  PageParts p;
  const double opened = num(j, "opened"), tab = num(j, "tab"), filled = num(j, "filled");
  const double fetch = num(page, "fetch"), response = num(page, "response"), loaded = num(page, "loaded");
  double first_sent = 0, last_got = 0;
  for (const auto& c : page.value("calls", nlohmann::json::array())) {
    const double sent = num(c, "sent"), got = num(c, "got");
    if (sent <= 0) continue;
    if (first_sent == 0 || sent < first_sent) first_sent = sent;
    last_got = std::max(last_got, got);
    if (got > 0 && c.contains("op") && c["op"].is_string()) {
      auto& slot = p.op_round_trip[c["op"].get<std::string>()];
      slot = std::max(slot, got - sent);
    }
  }
  double first_arrival = 0;
  for (const auto& a : j.value("arrived", nlohmann::json::array()))
    if (const double at = num(a, "at"); at > 0 && (first_arrival == 0 || at < first_arrival))
      first_arrival = at;
  if (fetch <= 0 || response <= 0 || first_sent <= 0) return std::nullopt;
  p.make_tab = tab - opened;
  p.to_fetch = fetch - tab;
  p.document = response - fetch;
  p.scripts = loaded > 0 ? loaded - response : 0;
  p.first_call = first_sent - response;
  p.hop_in = first_arrival > 0 ? first_arrival - first_sent : 0;
  p.commands = last_got - first_sent;
  const double page_filled = num(page, "filled"), painted = num(page, "painted");
  if (page_filled <= 0 || painted <= 0) return std::nullopt;
  p.drawing = page_filled - last_got;
  p.to_frame = painted - page_filled;
  p.seen = filled - painted;
  p.pool_wait = num(j, "queue");
  p.pool_task = num(j, "task");
  p.main_stall = num(j, "stall");
  return p;
}

// Medians over runs of each part, one line each; then each operation's
// slowest round trip per opening, as a median.
inline void print_page_parts(const std::vector<PageParts>& runs) {
  if (runs.empty()) return;
  const std::size_t n = part_values(runs.front()).size();
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(part_values(r)[i]);
    std::printf("      %-32s %7.1f ms\n", kPartNames[i], median(v));
  }
  std::map<std::string, std::vector<double>> ops;
  for (const auto& r : runs)
    for (const auto& [op, ms] : r.op_round_trip) ops[op].push_back(ms);
  for (const auto& [op, v] : ops)
    std::printf("      %-32s %7.1f ms\n", ("round trip of \"" + op + "\"").c_str(), median(v));
}

}  // namespace vb::bench
