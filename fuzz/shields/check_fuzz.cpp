// URL checks and rewrites of arbitrary addresses against a fixed list that
// uses every kind of rule.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "shields/filter_engine.h"

namespace {

const char* kList =
    "||ads.example^\n|https://t.\n/banner/*/ad^\n.gif|\n/AdFrame.$match-case\n"
    "||t.com^$script,3p,domain=a.com|~b.a.com|google.*\n*$image,to=img.net|~ok.img.net\n"
    "*$script,domain=a.com,denyallow=cdn.net\n/^https?:\\/\\/web\\.[a-z]{4}\\.top\\//\n"
    "/ads[0-9]+\\.js/\n@@||t.com/ok^\n||i.com^$important\n||r.com/x.js$redirect=noop.js\n"
    "||r.com/y.js$redirect-rule=noop.js\n$removeparam=gad_source\n$removeparam=/^utm_/i\n"
    "||a.com^$removeparam=~id\n@@||b.com^$removeparam\n0.0.0.0 hosts.example\n##.ad\n";

// The static is built on the first call and kept for the life of the process, so each later input
// costs only a check and a rewrite. The "noop.js" resource is supplied because both redirect rules
// of the list name it.
const std::shared_ptr<const vb::shields::Engine>& engine() {
  static const auto e = [] {
    vb::shields::FilterSet set;
    set.add_list(kList, 1);
    vb::shields::ResourceList res;
    res.push_back({"noop.js", {}, false, "application/javascript", "", {}, 0});
    return set.compile(std::move(res));
  }();
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // Text before the first newline is the address, all after it the source: "a\nb\nc" gives url "a"
  // and source "b\nc". Without a newline, substr(0, npos) takes the whole input and the source is
  // empty.
  auto split = input.find('\n');
  std::string url = input.substr(0, split);
  std::string source = split == std::string::npos ? "" : input.substr(split + 1);
  // The input's length picks one of the twelve lowest bits: 12 bytes give 1u << 0, 17 give 1u <<
  // 5.
  auto type = static_cast<vb::shields::RequestType>(1u << (size % 12));
  engine()->check({url, source, type});
  engine()->rewrite({url, source, type});
  return 0;
}
