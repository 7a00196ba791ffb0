// What reaches the address field's suggestions from outside: the site list
// file of a list set, the service's answer and typed text. Never a crash;
// the answer keeps its limits.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "browser/browser_state.h"
#include "browser/input_resolution.h"
#include "browser/omnibox_suggest.h"
#include "browser/path_search.h"
#include "browser/site_list.h"
#include "platform/json_strict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vb::browser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is what was typed; the rest is the site list.
  const std::size_t nl = text.find('\n');
  const std::string_view typed = text.substr(0, nl);
  const std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

  (void)expand_local_path(typed);
  (void)typed_scheme(typed);
  (void)host_without_www(typed);
  (void)is_path_search_url(typed);
  (void)file_url_of_path(typed);
  const std::string q = suggest_query(typed);
  (void)near_miss(q.substr(0, q.find('.')), rest.substr(0, 64));

  static auto b = [] {
    BrowserEnv env;
    env.dir = "/nonexistent";
    auto browser = std::make_shared<Browser>(env);
    browser->history.with([](History& h) {
      h.visits.push_back({"https://www.example.com/a", "Example", 0, 3});
      h.visits.push_back({"http://ex%41mple.org:8080/", "Ä title", 5, 1});
    });
    return browser;
  }();
  auto list = std::make_shared<const SiteList>(parse_site_list(rest));
  SuggestSources sources;
  sources.site_list = [&] { return list; };
  sources.fetch = [&](const std::string&) -> vb::Result<nlohmann::json> {
    auto parsed = vb::parse_json_strict(rest);
    if (!parsed) return vb::err("not json");
    return *parsed;
  };
  const nlohmann::json answer = omnibox_suggest(*b, typed, size % 2 == 0, sources);
  if (answer["items"].size() > kMaxLocalItems + kMaxServiceItems) __builtin_trap();
  (void)answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
