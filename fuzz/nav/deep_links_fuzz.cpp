// A launch's arguments (the command line, or what a second launch hands
// over) and the deep-link event's payload: lines of the input are the
// arguments. Whatever they hold, a route they lead to stays inside the
// service's web application, and the event's payload reads back to the
// link it announced.

#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include "fuzz_support.h"
#include "main/deep_links.h"
#include "main/launch_args.h"
#include "nav/link_resolution.h"
#include "nav_route_check.h"

namespace {

using vb::fuzz::fail;

void check_route(const std::optional<std::string>& route, std::string_view from) {
  if (route && !vb::fuzz::route_is_contained(*route)) fail("route outside /next", *route + " from " + std::string(from));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vb::fuzz::as_text(data, size);
  std::vector<std::string> args = {"velbora"};
  for (auto part : vb::fuzz::split(text, "\n", 16)) args.emplace_back(part);

  vb::DeepLinks links({"velbora", "mailto"}, "/usr/bin/velbora");
  std::vector<std::string> events;
  links.listen([&](const std::string& event, const std::string& payload) {
    if (event != vb::kDeepLinkEvent) fail("odd event name", event);
    events.push_back(payload);
  });
  links.observe(args);
  for (const auto& payload : events) {
    auto urls = vb::deep_link_event_urls(payload);
    if (!urls || *urls != links.current()) fail("event payload does not read back", payload);
    for (const auto& u : *urls) check_route(vb::nav::resolve_link(u), u);
  }
  if (auto urls = vb::deep_link_event_urls(text))
    for (const auto& u : *urls) check_route(vb::nav::resolve_link(u), u);
  if (auto settings = nlohmann::ordered_json::parse(text, nullptr, false); !settings.is_discarded())
    (void)vb::DeepLinks::schemes_from_settings(settings);

  const auto link_args = vb::link_arguments(args);
  for (const auto& a : link_args)
    if (!vb::is_link_arg(a)) fail("link argument that is no link", a);
  check_route(vb::first_deep_link(link_args), text);
  (void)vb::split_web_urls(link_args);
  (void)vb::file_arguments(args, std::string("/tmp"));
  (void)vb::launched_at_login(args);
  return 0;
}
