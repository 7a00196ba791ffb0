#pragma once
// What the arguments of a launch mean: document files, links the main window
// can show (the program's own "velbora:" links, mail links, links to the
// service), internal browser addresses and other web addresses. Every
// prefix test looks at the argument lower-cased; the argument itself is
// passed on unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

inline constexpr std::string_view kAutostartArg = "--autostart";
inline constexpr std::string_view kOwnSchemePrefix = "velbora:";
inline constexpr std::string_view kBrowserSchemePrefix = "velbra://";

// The document paths named by the arguments after the program name that do
// not begin with "-" (an empty argument included), in argument order.
std::vector<std::string> file_arguments(const std::vector<std::string>& args,
                                        const std::optional<std::string>& cwd);

// Own-scheme deep link, mail link, or link to the service ("https://" and
// the service's host followed by "/").
bool is_link_arg(std::string_view arg);
// The link arguments of a launch (after the program name), in order.
std::vector<std::string> link_arguments(const std::vector<std::string>& args);

// False only for internal browser addresses ("velbra://").
bool is_not_scheme_arg(std::string_view arg);

struct SplitUrls {
  std::vector<std::string> web;    // http(s) addresses that name no route
  std::vector<std::string> other;  // everything else
};
SplitUrls split_web_urls(const std::vector<std::string>& links);

// The route of the last candidate that resolves to one.
std::optional<std::string> first_deep_link(const std::vector<std::string>& candidates);

// Some argument (the program name included) is exactly "--autostart".
bool launched_at_login(const std::vector<std::string>& args);

// Lower-cases for the prefix tests (Unicode rules; bytes that are not UTF-8
// are replaced first).
std::string lower_for_prefix(std::string_view arg);

}  // namespace vb
