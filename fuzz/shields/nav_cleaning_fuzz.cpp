// Cleaning of top-level navigations on arbitrary addresses, with engines
// holding parameter-removal and blocking rules: a cleaned address is a
// different, well-formed web address, and the HTTPS upgrade keeps the host.

#include <cstddef>
#include <cstdint>
#include <set>

#include "fuzz_support.h"
#include "shields/blocklists.h"
#include "shields/navigation_cleaning.h"

namespace {

using vb::fuzz::fail;
namespace shields = vb::shields;

// Both filter sets are compiled once, on the first call, and shared by later inputs; no input may
// change them, or a result would depend on the inputs before it.
const shields::ShieldsEngines& engines() {
  static const shields::ShieldsEngines e = [] {
    shields::FilterSet privacy, ad;
    privacy.add_list("$removeparam=gclid\n$removeparam=/^utm_/i\n||track.example^$removeparam=id\n"
                     "@@||keep.example^$removeparam\n$removeparam=~q,domain=search.example\n", 1);
    ad.add_list("||ads.example^\n$removeparam=ref\n/banner/*$document\n||x.example/*$removeparam=/[0-9]+/\n", 2);
    shields::ShieldsEngines out;
    out.version = "1";
    out.privacy_engine = privacy.compile();
    out.ad_engine = ad.compile();
    return out;
  }();
  return e;
}

bool is_web(const vb::url::Url& u) { return u.scheme == "http" || u.scheme == "https"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vb::fuzz::as_text(data, size);
  auto parsed = vb::url::parse(text);
  if (!parsed) return 0;
  // The first pass cleans without engines, the second with the rules above. The cast gives both
  // elements of the braced list one type, which the loop needs to deduce it.
  for (const shields::ShieldsEngines* e : {static_cast<const shields::ShieldsEngines*>(nullptr), &engines()}) {
    auto cleaned = shields::clean_url_with(e, *parsed);
    // No value means nothing was cleaned, which is a valid answer for any input.
    if (!cleaned) continue;
    const std::string href = cleaned->href();
    if (href == parsed->href()) fail("cleaning reported a change but changed nothing", href);
    // Printing and parsing again must reach the same text, so the cleaned address has only one
    // reading.
    auto again = vb::url::parse(href);
    if (!again || again->href() != href) fail("cleaned address does not parse to itself", href);
    if (is_web(*parsed) && !is_web(*cleaned)) fail("cleaning left the web", href);
  }
  (void)shields::engines_rewrite(engines(), text);
  const std::set<std::string> ok_hosts = {"plain.example"};
  // An address that is not upgraded passes; one that is must differ in no host and carry the https
  // scheme.
  if (auto up = shields::https_upgrade_url(*parsed, ok_hosts)) {
    if (up->scheme != "https" || up->host != parsed->host) fail("upgrade changed more than the scheme", up->href());
  }
  for (const auto& pair : vb::url::parse_form(parsed->query.value_or("")))
    (void)shields::keep_query_param(pair);
  return 0;
}
