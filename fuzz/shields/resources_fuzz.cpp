// "scriptlets.json", the list set's scriptlet and redirect resources, and
// the rules that use them: the first part of the input is the resource
// file, the rest a filter list. A resource file that parses keeps every
// resource findable by its name, and a redirect the engine answers names a
// resource of the file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "shields/filter_engine.h"
#include "shields/scriptlet_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  namespace shields = vb::shields;
  const auto parts = vb::fuzz::split(vb::fuzz::as_text(data, size), "\n====\n", 2);
  auto resources = shields::parse_resources(parts[0]);
  if (!resources) return 0;
  for (const auto& r : *resources)
    if (!shields::find_resource(*resources, r.name)) fail("a resource not found by its name", r.name);
  shields::FilterSet set;
  set.add_list(parts.size() > 1 ? parts[1] : std::string_view(), size & 1);
  auto engine = set.compile(*resources);
  for (const char* url :
       {"https://a.example/ad/x.js", "https://b.example/s.js?x=1", "https://c.example/p.gif"}) {
    for (auto type : {shields::kTypeScript, shields::kTypeImage, shields::kTypeDocument}) {
      const auto result = engine->check({url, "https://site.example/", type});
      if (!result.redirect.empty() && !shields::find_resource(engine->resources(), result.redirect))
        fail("a redirect to no resource", result.redirect);
    }
  }
  return 0;
}
