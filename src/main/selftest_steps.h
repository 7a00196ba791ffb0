#pragma once
// The self-test's steps on the program: each acts on windows, tabs and web
// views, so each runs on the main thread, posted there by the runner one at
// a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/selftest_soak.h"
#include "main/selftest_spec.h"
#include "platform/app.h"

namespace vb::selftest {

void set_shared_cookie(platform::App& app);
void show_browser_step(platform::App& app);
// [{"tab", "url"}...] of every browser tab.
nlohmann::json tab_snapshot(platform::App& app);
std::optional<std::string> open_case(platform::App& app, const CaseSpec& c);
void probe_tab(platform::App& app, const std::string& tab);
std::optional<nlohmann::json> tab_info(platform::App& app, const std::string& tab);
std::size_t history_length(platform::App& app);
void close_case_tab(platform::App& app, const std::string& tab);
// The tab it acted on, or none when it closed nothing.
std::optional<std::string> close_test(platform::App& app, std::string_view way, std::uint64_t r);
bool tab_gone(platform::App& app, const std::string& tab);
void soak_action(platform::App& app, const SoakRequest& req);
// The newest tab after opening the link.
std::optional<std::string> open_link(platform::App& app, const std::string& link);
std::optional<std::string> tab_address(platform::App& app, const std::string& tab);
std::string typed_input(platform::App& app, const std::string& text);
void open_extra_window(platform::App& app, const ExtraWindowSpec& w);
void toggle_window_list(platform::App& app);
nlohmann::json window_list(platform::App& app);
// Null when the list cannot be read.
nlohmann::json downloads_list(platform::App& app);

}  // namespace vb::selftest
