/*
 * Routes what a later launch or a deep-link event brings to the browser, the documents or the main
 * window. Event payloads and a launch's links meet in `handle_launch_args`, which peels off
 * browser pages, then web addresses, and gives what is left to the main window.
 */
#include "main/second_instance.h"

#include "main/app_windows.h"
#include "main/deep_links.h"
#include "main/handoff.h"
#include "main/launch_args.h"

namespace vb {

void handle_launch_args(platform::App& app, const std::vector<std::string>& links) {
  std::vector<std::string> rest;
  for (const auto& link : links) {
    if (is_not_scheme_arg(link)) rest.push_back(link);
    else hand_over_browser_page(app, link);
  }
  // Without this return, a launch that held only browser pages would also bring the main window
  // forward below.
  if (rest.empty()) return;
  SplitUrls split = split_web_urls(rest);
  for (const auto& url : split.web) hand_over_web_address(app, url);
  if (split.other.empty()) return;
  if (auto route = first_deep_link(split.other)) navigate_main_window(app, *route);
  else show_main_window(app);
}

void handle_open_url(platform::App& app, const std::string& payload) {
  if (auto urls = deep_link_event_urls(payload)) handle_launch_args(app, *urls);
}

void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  app.state<DeepLinks>().observe(args);
  const std::optional<std::string> dir = cwd.empty() ? std::nullopt : std::optional<std::string>(cwd);
  if (auto files = file_arguments(args, dir); !files.empty()) {
    hand_over_documents(app, files);
    return;
  }
  std::vector<std::string> rest;
  bool any_link = false;
  for (const auto& link : link_arguments(args)) {
    // Set before the own-scheme filter, so a launch with nothing but own-scheme links neither
    // routes here nor counts as one without links.
    any_link = true;
    if (!lower_for_prefix(link).starts_with(kOwnSchemePrefix)) rest.push_back(link);
  }
  if (!rest.empty()) handle_launch_args(app, rest);
  else if (!any_link) show_main_window(app);
}

}  // namespace vb
