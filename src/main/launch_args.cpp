/*
 * Sorts launch arguments by prefix tests on a lower-cased copy and by asking the navigation code
 * whether a link names a route. The functions share no state and keep the order of their input,
 * except first_deep_link, which searches from the end.
 */
#include "main/launch_args.h"

#include <glib.h>

#include <algorithm>

#include "documents/doc_paths.h"
#include "nav/link_resolution.h"
#include "nav/navigation_policy.h"
#include "platform/gobj.h"

namespace vb {

std::string lower_for_prefix(std::string_view arg) {
  // The length is passed because a string_view need not end in a zero byte; the repaired copy
  // does, hence the -1 below. Replaced bytes can change the length, so positions in the result do
  // not fit the argument.
  GStr valid(g_utf8_make_valid(arg.data(), static_cast<gssize>(arg.size())));
  GStr lower(g_utf8_strdown(valid.get(), -1));
  return lower.get();
}

std::vector<std::string> file_arguments(const std::vector<std::string>& args,
                                        const std::optional<std::string>& cwd) {
  std::vector<std::string> paths;
  // Starts at 1 to skip the program name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("-")) continue;
    if (auto path = doc_path_from_arg(cwd, args[i])) paths.push_back(std::move(*path));
  }
  return paths;
}

bool is_link_arg(std::string_view arg) {
  const std::string lower = lower_for_prefix(arg);
  if (lower.starts_with(kOwnSchemePrefix) || lower.starts_with("mailto:")) return true;
  const std::string service_prefix = "https://" + lower_for_prefix(nav::service_host()) + "/";
  return lower.starts_with(service_prefix);
}

std::vector<std::string> link_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (is_link_arg(args[i])) links.push_back(args[i]);
  return links;
}

bool is_not_scheme_arg(std::string_view arg) { return !lower_for_prefix(arg).starts_with(kBrowserSchemePrefix); }

SplitUrls split_web_urls(const std::vector<std::string>& links) {
  SplitUrls split;
  for (const auto& link : links) {
    const std::string lower = lower_for_prefix(link);
    const bool web = lower.starts_with("http://") || lower.starts_with("https://");
    // A web address that resolves to a route goes to other, so it can be shown as a route rather
    // than as a web page.
    if (web && !nav::resolve_link(link)) split.web.push_back(link);
    else split.other.push_back(link);
  }
  return split;
}

std::optional<std::string> first_deep_link(const std::vector<std::string>& candidates) {
  // Walks backwards, so of three candidates where the first two resolve, the second one's route is
  // returned.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
    if (auto route = nav::resolve_link(*it)) return route;
  return std::nullopt;
}

bool launched_at_login(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kAutostartArg) != args.end();
}

}  // namespace vb
