// A list-set update as the service would serve it: "latest.json" (signed
// here with the test key, so the fuzzer reaches what follows the check),
// its files, the installed set's version, the byte order of set versions
// and the per-site configuration. An update installs only a newer,
// all-digit version whose files are plain names, and never leaves its
// staging folder behind.

#include <sodium.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_sign.h"
#include "fuzz_support.h"
#include "common/build_config.h"
#include "platform/json_strict.h"
#include "shields/blocklists.h"

namespace {

using vb::fuzz::fail;
namespace fs = std::filesystem;
namespace shields = vb::shields;

// Every file of the set is served with this body; seeds carry its digest.
constexpr std::string_view kBody = "||ads.example^\n";

void version_order(std::string_view text) {
  const auto parts = vb::fuzz::split(text, "\n", 2);
  const std::string a(parts[0]), b(parts.size() > 1 ? parts[1] : "");
  if (shields::version_less(a, b) && shields::version_less(b, a)) fail("version order not antisymmetric", text);
  if (shields::version_less(a, a)) fail("version less than itself", a);
}

void site_config(std::string_view text) {
  auto c = shields::parse_site_config(text);
  if (!c) return;
  nlohmann::json again = {{"ua", c->ua}, {"drm", c->drm}, {"open_in_safari", c->open_in_safari}};
  auto back = shields::parse_site_config(vb::dump_json(again));
  if (!back || back->ua != c->ua || back->drm != c->drm || back->open_in_safari != c->open_in_safari)
    fail("site configuration round trip", text);
}

void update(std::string_view manifest) {
  static const vb::fuzz::SecretKey key = vb::fuzz::load_test_key("test-lists");
  const fs::path data = vb::fuzz::fresh_dir("data");
  shields::ShieldsContext ctx;
  ctx.data_dir = data.string();
  ctx.service_origin = "https://lists.example";
  ctx.public_key = std::string(vb::build::kBlocklistPublicKey);
  const std::string base = ctx.service_origin + "/desktop/files/blocklists/";
  const std::string sig_body = vb::fuzz::base64(vb::fuzz::minisign_file(key, manifest, "fuzz"));
  ctx.http_get = [&](const std::string& url) -> vb::Result<std::string> {
    if (url == base + "latest.json") return std::string(manifest);
    if (url == base + "latest.json.sig") return sig_body;
    if (url.rfind(base, 0) == 0) return std::string(kBody);
    return vb::err("not served");
  };
  auto installed = shields::update_blocklists(ctx);
  if (fs::exists(data / "blocklists.partial") && installed && *installed) fail("staging folder left behind");
  if (!installed || !*installed) return;
  auto version = shields::manifest_version((data / "blocklists").string());
  if (!version || version->empty() || version->find_first_not_of("0123456789") != std::string::npos)
    fail("installed a set without an all-digit version", manifest);
  for (const auto& entry : fs::directory_iterator(data / "blocklists")) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.empty() || name.front() == '.') fail("odd file in the set", name);
  }
  if (vb::fuzz::read_file(data / "blocklists" / "latest.json") != manifest) fail("manifest changed on install");
  if (shields::blocklist_dir(ctx) != (data / "blocklists").string()) fail("installed set not in use");
  (void)shields::blocklist_file(ctx, "site-config.json");
  // A second run finds nothing newer.
  if (auto again = shields::update_blocklists(ctx); again && *again) fail("same set installed twice", manifest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vb::fuzz::as_text(data, size);
  version_order(text);
  site_config(text);
  update(text);
  return 0;
}
