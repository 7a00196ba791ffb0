/*
 * Turns the JSON text of the resource file into checked records and finds records by name. The
 * text passes the strict JSON parser first, then each array element goes through the field checks
 * in turn, and the first failure becomes the error of the whole call. Lookup scans the finished
 * list and returns a pointer into it, so the pointer holds only while the list is neither changed
 * nor destroyed.
 */
#include "shields/scriptlet_resources.h"

#include <array>

#include "platform/json_strict.h"

namespace vb::shields {
namespace {

constexpr std::array<std::string_view, 9> kKnownMimes = {
    "image/gif", "text/html", "application/javascript", "audio/mp3", "video/mp4",
    "image/png", "text/plain", "fn/javascript", "application/octet-stream"};

Result<std::vector<std::string>> string_array(const json& v, const char* what) {
  if (!v.is_array()) return err(std::string("resource: ") + what + " is not an array of strings");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return err(std::string("resource: ") + what + " is not an array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Unknown members are ignored. Aliases, dependencies and permission may be absent and then keep
// their defaults, but one that is present with the wrong type, null included, is an error.
Result<Resource> parse_one(const json& o) {
  if (!o.is_object()) return err("resource: not an object");
  Resource r;
  auto name = o.find("name");
  if (name == o.end() || !name->is_string()) return err("resource: no name");
  r.name = name->get<std::string>();
  if (auto a = o.find("aliases"); a != o.end()) {
    auto v = string_array(*a, "aliases");
    if (!v) return err(v.error());
    r.aliases = std::move(*v);
  }
  auto kind = o.find("kind");
  if (kind == o.end()) return err("resource: no kind");
  // A mime object must have that single member: {"mime":"text/html"} passes, while one more member
  // makes it a bad kind. For a template, mime stays empty.
  if (kind->is_string() && kind->get<std::string>() == "template") {
    r.is_template = true;
  } else if (kind->is_object() && kind->size() == 1 && kind->contains("mime") && (*kind)["mime"].is_string()) {
    r.mime = (*kind)["mime"].get<std::string>();
    bool known = false;
    for (auto m : kKnownMimes) known = known || m == r.mime;
    if (!known) return err("resource: unknown mime type " + r.mime);
  } else {
    return err("resource: bad kind");
  }
  auto content = o.find("content");
  if (content == o.end() || !content->is_string()) return err("resource: no content");
  r.content = content->get<std::string>();
  if (auto d = o.find("dependencies"); d != o.end()) {
    auto v = string_array(*d, "dependencies");
    if (!v) return err(v.error());
    r.dependencies = std::move(*v);
  }
  if (auto p = o.find("permission"); p != o.end()) {
    // The range is tested before narrowing: the cast alone would turn 4294967296 into 0.
    if (!p->is_number_unsigned() || p->get<std::uint64_t>() > 0xffffffffu) return err("resource: bad permission");
    r.permission = static_cast<std::uint32_t>(p->get<std::uint64_t>());
  }
  return r;
}

}  // namespace

Result<ResourceList> parse_resources(std::string_view json_text) {
  auto doc = parse_json_strict(json_text);
  if (!doc) return err(doc.error());
  if (!doc->is_array()) return err("resources: not an array");
  ResourceList out;
  out.reserve(doc->size());
  for (const auto& e : *doc) {
    auto r = parse_one(e);
    if (!r) return err(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// List order decides, so an earlier record's alias wins over a later record's own name.
const Resource* find_resource(const ResourceList& list, std::string_view name) {
  for (const auto& r : list) {
    if (r.name == name) return &r;
    for (const auto& a : r.aliases)
      if (a == name) return &r;
  }
  return nullptr;
}

}  // namespace vb::shields
