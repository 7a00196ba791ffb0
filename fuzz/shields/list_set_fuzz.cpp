// The list set in use, read from disk: the downloaded set (the input's
// files) against a built-in one, the filter engines built from its lists
// and "scriptlets.json", and the per-site configuration "site-config.json".
// Input: files separated by "\n====\n", each a name, a newline and its
// bytes; the names are those of a set ("latest.json", the lists,
// "scriptlets.json", "site-config.json"). The newer set gives the engines,
// and the site configuration read is what its file parses to, or empty.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/json_strict.h"
#include "shields/blocklists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  namespace shields = vb::shields;
  const auto root = vb::fuzz::fresh_dir("lists");
  const auto set = root / "data" / "blocklists";
  const auto builtin = root / "install" / "resources" / "blocklists";
  vb::fuzz::write_file(builtin / "latest.json", R"({"version":"5","files":[]})");
  vb::fuzz::write_file(builtin / "easylist.txt", "||builtin.example^\n");
  vb::fuzz::fs::create_directories(set);
  std::string site_text;
  bool has_site = false;
  for (auto part : vb::fuzz::split(vb::fuzz::as_text(data, size), "\n====\n", 16)) {
    const auto line = part.find('\n');
    const std::string name(part.substr(0, line));
    if (name.empty() || name.size() > 64 || name.find_first_of(std::string("/\0", 2)) != std::string::npos ||
        name == "." || name == "..")
      continue;
    const std::string_view bytes =
        line == std::string_view::npos ? std::string_view() : part.substr(line + 1);
    vb::fuzz::write_file(set / name, bytes);
    if (name == "site-config.json") site_text = std::string(bytes), has_site = true;
  }

  shields::ShieldsContext ctx;
  ctx.data_dir = (root / "data").string();
  ctx.resource_dir = (root / "install").string();
  ctx.shields = std::make_shared<shields::Shields>();
  ctx.http_get = [](const std::string&) -> vb::Result<std::string> { return vb::err("no network"); };
  shields::reload_shields(ctx);
  const auto engines = shields::shields_engines(ctx);
  if (!engines || !engines->ad_engine || !engines->privacy_engine) fail("no engines from a set in use");
  const auto dir = shields::blocklist_dir(ctx);
  if (!dir) fail("no set in use");
  if (engines->version != shields::manifest_version(*dir).value_or("")) fail("engines of another set");
  (void)engines->ad_engine->check(
      {"https://builtin.example/a.js", "https://site.example/", shields::kTypeScript});
  (void)engines->privacy_engine->rewrite(
      {"https://a.example/?utm_source=x&id=1", "https://a.example/", shields::kTypeDocument});

  shields::clear_site_config_cache();
  const auto config = shields::site_config(ctx);
  const bool from_download = *dir == set.string() && has_site;
  const auto parsed = from_download ? shields::parse_site_config(site_text) : vb::err("none");
  const shields::SiteConfig expected = parsed ? *parsed : shields::SiteConfig{};
  if (!config || config->ua != expected.ua || config->drm != expected.drm ||
      config->open_in_safari != expected.open_in_safari)
    fail("the site configuration is not its file", site_text);
  return 0;
}
