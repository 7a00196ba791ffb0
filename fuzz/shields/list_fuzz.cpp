// The list parser and compiler on arbitrary list text: every line either
// becomes a rule or is counted as skipped; nothing may crash or hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shields/filter_engine.h"
#include "shields/scriptlet_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vb::shields::FilterSet set;
  set.add_list(text, size & 1);
  auto engine = set.compile();
  engine->check({"https://a.example/ad/x.js?utm=1&p=2", "https://b.example/", vb::shields::kTypeScript});
  engine->rewrite({"https://a.example/?gad_source=1&x", "https://a.example/", vb::shields::kTypeDocument});
  (void)vb::shields::parse_resources(text);
  return 0;
}
