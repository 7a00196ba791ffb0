#pragma once
// The site list that comes with the filter lists ("sites.tsv": domain, title
// and address per line, best first), read once per process for the address
// field's suggestions.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::browser {

struct SiteListEntry {
  std::string domain;
  std::string label;  // the domain up to its first "."
  std::string title;
  std::string url;
  std::string title_lower;  // kept beside the title: every keystroke compares it
};
using SiteList = std::vector<SiteListEntry>;

// Lines with fewer than three tab-separated fields, empty lines and "#"
// comments are skipped; fields after the third are ignored.
SiteList parse_site_list(std::string_view text);

// The process's list: read from the file `locate` names on first use (an
// empty list when it names none or the file cannot be read), then kept.
std::shared_ptr<const SiteList> cached_site_list(const std::function<std::optional<std::string>()>& locate);

// Lower case as the suggestions compare texts (Unicode-aware; ASCII fast).
std::string lower_text(std::string_view s);

}  // namespace vb::browser
