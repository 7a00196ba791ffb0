#pragma once
// The engine's scriptlet and redirect resources ("scriptlets.json"): a JSON
// array of resource objects, refused whole when one element does not parse.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vb::shields {

struct Resource {
  std::string name;
  std::vector<std::string> aliases;
  bool is_template = false;  // a scriptlet template; else a plain resource of `mime`
  std::string mime;
  std::string content;
  std::vector<std::string> dependencies;
  std::uint32_t permission = 0;
};

using ResourceList = std::vector<Resource>;

Result<ResourceList> parse_resources(std::string_view json_text);

// The resource named (or aliased) name, or null.
const Resource* find_resource(const ResourceList& list, std::string_view name);

}  // namespace vb::shields
