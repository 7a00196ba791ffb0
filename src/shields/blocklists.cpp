/*
 * Picks the filter-list set in use, compiles it into engines, and keeps the downloaded copy
 * current. A set is a folder whose latest.json carries its version; one may come with the program
 * and one lies in the data directory, and blocklist_dir chooses between them for everything else
 * here. The update loop compiles the set in use, then repeatedly fetches a signed manifest, checks
 * and stages the files it lists, swaps the folder in and compiles again. Engines and site
 * configuration are shared as pointers to const objects inside guarded slots, so a reader keeps
 * the object it took while a newer one replaces it.
 */
#include "shields/blocklists.h"

#include <glib.h>
#include <malloc.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/build_config.h"
#include "common/file_bytes.h"
#include "platform/dirs.h"
#include "platform/json_strict.h"
#include "platform/minisign.h"

namespace vb::shields {

namespace fs = std::filesystem;

// The "ubo-" prefix matters: build_engine gives lists so named permission 1 and the others 0, so
// renaming a file can change what its rules are granted.
const std::vector<std::string> kAdGroupFiles = {"easylist.txt",   "ubo-filters.txt",     "ubo-badware.txt",
                                                "ubo-unbreak.txt", "ubo-quick-fixes.txt", "indianlist.txt"};
const std::vector<std::string> kPrivacyGroupFiles = {"easyprivacy.txt", "ubo-privacy.txt", "tarnwick.txt"};

namespace {

// Two minutes before the first check, then six hours between checks (21600 / 3600 = 6).
constexpr std::chrono::seconds kFirstUpdateDelay{120};
constexpr std::chrono::seconds kUpdateInterval{21600};

// The error_code overload makes a missing or unreadable path come out as false instead of
// throwing.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<std::string> read_file(const fs::path& p) {
  // Opened close-on-exec: the web engine starts its helper processes while
  // the first lists are read, and they must not inherit the open file.
  auto bytes = read_file_bytes(p.string());
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<fs::path> builtin_dir(const ShieldsContext& ctx) {
  if (!ctx.resource_dir) return std::nullopt;
  return fs::path(*ctx.resource_dir) / "resources" / "blocklists";
}
std::optional<fs::path> downloaded_dir(const ShieldsContext& ctx) {
  if (!ctx.data_dir) return std::nullopt;
  return fs::path(*ctx.data_dir) / "blocklists";
}

// A folder counts as a set as soon as latest.json is there; its content is not looked at here, so
// manifest_version can still fail on a set that passes.
bool valid_set(const std::optional<fs::path>& dir) { return dir && is_regular(*dir / "latest.json"); }

// Gives 64 lowercase digits, high half of each byte first: 0xa7 becomes "a7". The manifest's
// digest is compared as plain text, so it has to be lowercase too.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// UTF-8 check that, unlike GLib's, accepts NUL bytes: they are valid characters.
bool is_utf8(std::string_view s) {
  // Each stretch between NULs is validated on its own: "ab\0cd" is checked as "ab", then "cd".
  // Empty text passes.
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = s.find('\0', start);
    const std::size_t end = nul == std::string_view::npos ? s.size() : nul;
    if (!g_utf8_validate(s.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    start = nul + 1;
  }
}

std::string io_error_text(const std::error_code& ec) { return ec.message(); }

Status write_whole(const fs::path& p, std::string_view data) {
  // Streams report only that they failed, so errno is cleared first and read afterwards for the
  // reason; EIO stands in when nothing set it.
  errno = 0;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return err(std::strerror(errno ? errno : EIO));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.flush();
  if (!out) return err(std::strerror(errno ? errno : EIO));
  // Closing can fail as well, so the stream is tested once more before the file counts as written.
  out.close();
  if (!out) return err(std::strerror(errno ? errno : EIO));
  return {};
}

Result<std::string> get(const ShieldsContext& ctx, const std::string& url) {
  return ctx.http_get ? ctx.http_get(url) : http_get_whole_body(url);
}

// Checks the signature body (base64 of a minisign signature file) over the
// manifest bytes with the list-set key; prehashed signatures only.
Status verify_manifest(const ShieldsContext& ctx, std::string_view manifest, std::string_view sig_body) {
  // Each stage needs the one before it: the key must parse, the body must decode to text, and the
  // text must parse as a signature before anything is compared with the manifest.
  auto key = minisign::parse_public_key(ctx.public_key);
  if (!key) return err(key.error());
  auto decoded = minisign::base64_decode_strict(sig_body);
  if (!decoded || !is_utf8(*decoded))
    return err("bad signature");
  auto sig = minisign::parse_signature(*decoded);
  if (!sig) return err(sig.error());
  if (!minisign::verify(*key, *sig, manifest, minisign::Accept::kPrehashedOnly))
    return err("blocklist signature does not match");
  return {};
}

}  // namespace

// Puts the staged set in place of the downloaded one. The old set is moved
// aside first and removed only once the new one is in, so a failed rename
// never leaves the program without the set it had.
Status install_list_set(const std::string& staging, const std::string& target) {
  fs::path aside = target;
  aside += ".old";
  std::error_code ec;
  // A leftover from an earlier install has to go first, because a directory cannot be renamed onto
  // one that still has files in it.
  fs::remove_all(aside, ec);
  bool had_old = fs::exists(target, ec);
  if (had_old) {
    fs::rename(target, aside, ec);
    // Nothing has moved at this point, so the old set is still at target.
    if (ec) return err(io_error_text(ec));
  }
  fs::rename(staging, target, ec);
  if (ec) {
    // The way back gets its own error code, so that ec still holds the reason the install failed.
    std::error_code back;
    if (had_old) fs::rename(aside, target, back);
    return err(io_error_text(ec));
  }
  // The new set is already in place, so a failed removal is not reported; the next install clears
  // the leftover.
  fs::remove_all(aside, ec);
  return {};
}

// Returns the folder that contains "resources", not the list folder itself, since builtin_dir
// appends the rest. For /opt/x/bin/app it tries /opt/x/bin, then /opt/x/share/velbora.
std::optional<std::string> installed_resource_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  fs::path dir = exe.parent_path();
  if (fs::is_directory(dir / "resources" / "blocklists", ec)) return dir.string();
  fs::path share = dir.parent_path() / "share" / "velbora";
  if (fs::is_directory(share / "resources" / "blocklists", ec)) return share.string();
  return std::nullopt;
}

ShieldsContext default_shields_context(std::shared_ptr<Shields> shields) {
  ShieldsContext ctx;
  ctx.data_dir = dirs::app_data();
  ctx.resource_dir = installed_resource_dir();
  ctx.shields = std::move(shields);
  ctx.service_origin = std::string(build::kServiceOrigin);
  ctx.public_key = std::string(build::kBlocklistPublicKey);
  return ctx;
}

// An unreadable file, malformed JSON and a version that is not a string all give nullopt, so
// callers cannot tell them apart.
std::optional<std::string> manifest_version(const std::string& dir) {
  auto text = read_file(fs::path(dir) / "latest.json");
  if (!text) return std::nullopt;
  auto doc = parse_json_strict(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto v = doc->find("version");
  if (v == doc->end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool version_less(const std::string& a, const std::string& b) {
  // std::string compares bytes as char, which may be signed: compare unsigned.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // With signed char, byte 0xC3 would be negative and sort before "0"; unsigned, it sorts after
    // all ASCII.
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// With both sets present the built-in one wins only if its version can be read and the downloaded
// one's is lower or unreadable. Downloaded "105" against built-in "200" picks the built-in set;
// equal versions, or two unreadable ones, pick the downloaded set.
std::optional<std::string> blocklist_dir(const ShieldsContext& ctx) {
  auto downloaded = downloaded_dir(ctx);
  auto builtin = builtin_dir(ctx);
  bool d_ok = valid_set(downloaded), b_ok = valid_set(builtin);
  if (!d_ok && !b_ok) return std::nullopt;
  if (!d_ok) return builtin->string();
  if (!b_ok) return downloaded->string();
  auto dv = manifest_version(downloaded->string());
  auto bv = manifest_version(builtin->string());
  if (bv && !dv) return builtin->string();
  if (bv && dv && version_less(*dv, *bv)) return builtin->string();
  return downloaded->string();
}

std::optional<std::string> blocklist_file(const ShieldsContext& ctx, const std::string& name) {
  // With no set in use there is nothing to find, not even in the built-in folder.
  auto dir = blocklist_dir(ctx);
  if (!dir) return std::nullopt;
  if (fs::path p = fs::path(*dir) / name; is_regular(p)) return p.string();
  // A file absent from the set in use is taken from the built-in folder, so the result may belong
  // to a different version than blocklist_dir's set.
  if (auto b = builtin_dir(ctx)) {
    fs::path p = *b / name;
    if (is_regular(p)) return p.string();
  }
  return std::nullopt;
}

// Lists are added in the order given and compiled once at the end. If no file can be used the
// result is still an engine, just one without rules.
std::shared_ptr<const Engine> build_engine(const std::string& dir, const std::vector<std::string>& files,
                                           const ResourceList& resources) {
  FilterSet set;
  for (const auto& name : files) {
    auto text = read_file(fs::path(dir) / name);
    if (!text || !is_utf8(*text)) continue;
    set.add_list(*text, name.starts_with("ubo-") ? 1u : 0u);
  }
  return set.compile(resources);
}

// Both engines are compiled before the lock is taken, so readers get the old pair until the new
// pair replaces it in one step. With no set to load, the current engines stay.
void reload_shields(const ShieldsContext& ctx) {
  if (!ctx.shields) return;
  auto dir = blocklist_dir(ctx);
  if (!dir) return;
  auto engines = std::make_shared<ShieldsEngines>();
  engines->version = manifest_version(*dir).value_or("");
  ResourceList resources;
  if (auto text = read_file(fs::path(*dir) / "scriptlets.json")) {
    // Missing or malformed resources leave the list empty, and the engines are built all the same.
    if (auto parsed = parse_resources(*text)) resources = std::move(*parsed);
  }
  engines->ad_engine = build_engine(*dir, kAdGroupFiles, resources);
  engines->privacy_engine = build_engine(*dir, kPrivacyGroupFiles, resources);
  std::shared_ptr<const ShieldsEngines> published = std::move(engines);
  // A poisoned lock keeps the old engines; the new ones are dropped.
  ctx.shields->engines.try_with([&](std::shared_ptr<const ShieldsEngines>& slot) { slot = published; });
  // Compiling leaves the lists' text and the parse tables freed but held by
  // the allocator (about 9 MiB with the built-in lists); give them back now
  // rather than carry them for the life of the program.
  malloc_trim(0);
}

// Copies the pointer under the lock and hands it out, so the caller's engines outlive a reload.
// The result is null before the first load, without registered state, or when the lock is
// poisoned.
std::shared_ptr<const ShieldsEngines> shields_engines(const ShieldsContext& ctx) {
  if (!ctx.shields) return nullptr;
  auto copy = ctx.shields->engines.try_with([](std::shared_ptr<const ShieldsEngines>& slot) { return slot; });
  return copy ? *copy : nullptr;
}

// True means a new set was installed, false that there was nothing to install, and an error that a
// step failed. Every step before install_list_set works in memory or in the staging folder, so a
// failure there leaves the downloaded set untouched.
Result<bool> update_blocklists(const ShieldsContext& ctx) {
  if (!ctx.data_dir) return err("no data dir");
  const std::string base = ctx.service_origin + "/desktop/files/blocklists";
  auto manifest = get(ctx, base + "/latest.json");
  if (!manifest) return err(manifest.error());
  auto sig_body = get(ctx, base + "/latest.json.sig");
  if (!sig_body) return err(sig_body.error());
  // The signature covers the manifest's exact bytes, so it is checked before any of them are
  // parsed.
  if (auto ok = verify_manifest(ctx, *manifest, *sig_body); !ok) return err(ok.error());

  auto doc = parse_json_strict(*manifest);
  if (!doc) return err(doc.error());
  if (!doc->is_object() || !doc->contains("version") || !(*doc)["version"].is_string()) return err("no version");
  const std::string version = (*doc)["version"].get<std::string>();
  std::string current;
  // The comparison is with the set in use, which may be the built-in one. An unknown version
  // becomes "", which sorts below any non-empty version.
  if (auto dir = blocklist_dir(ctx)) current = manifest_version(*dir).value_or("");
  if (!version_less(current, version)) return false;
  // The version becomes part of the download address below, so only digits are accepted; "1.2"
  // ends here as nothing to install.
  if (version.find_first_not_of("0123456789") != std::string::npos) return false;

  // Staging sits beside the target, as "blocklists.partial", so that installing is a rename
  // between siblings. Files left by an interrupted update are cleared first.
  const fs::path target = fs::path(*ctx.data_dir) / "blocklists";
  fs::path staging = target;
  staging += ".partial";
  std::error_code ec;
  fs::remove_all(staging, ec);
  ec.clear();
  fs::create_directories(staging, ec);
  if (ec) return err(io_error_text(ec));

  auto files = doc->find("files");
  if (files == doc->end() || !files->is_array()) return err("no files");
  for (const auto& f : *files) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("sha256") ||
        !f["sha256"].is_string())
      return err("bad file");
    const std::string name = f["name"].get<std::string>();
    // An empty name would write over the staging folder itself: as bad as a path.
    if (name.empty() || name.find('/') != std::string::npos || name.front() == '.') return err("bad name");
    auto body = get(ctx, base + "/" + version + "/" + name);
    if (!body) return err(body.error());
    // The digest comes from the signed manifest, which extends the signature to each file's
    // content.
    if (sha256_hex(*body) != f["sha256"].get<std::string>()) return err(name + ": checksum mismatch");
    if (auto w = write_whole(staging / name, *body); !w) return err(w.error());
  }
  // The received bytes are stored as they came. Writing them after the listed files means the
  // manifest wins over a listed file of the same name, and valid_set needs this file to recognise
  // the set.
  if (auto w = write_whole(staging / "latest.json", *manifest); !w) return err(w.error());
  if (auto s = install_list_set(staging.string(), target.string()); !s) return err(s.error());
  // The cached configuration may come from the replaced set; the next site_config call reads the
  // new one.
  clear_site_config_cache();
  return true;
}

void shields_update_loop(const ShieldsContext& ctx, UpdateSleep sleep) {
  if (!sleep) sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  // The set already on disk is compiled before the first wait, so filtering does not depend on the
  // network.
  reload_shields(ctx);
  sleep(kFirstUpdateDelay);
  for (;;) {
    auto r = update_blocklists(ctx);
    // An error is dropped and the next attempt comes after the usual interval; engines are rebuilt
    // only after an actual install.
    if (r && *r) reload_shields(ctx);
    sleep(kUpdateInterval);
  }
}

// Absent keys leave their field empty and unknown keys are ignored, but one value of the wrong
// type rejects the whole text. {"drm":["a"]} gives one drm entry and leaves the other two fields
// empty.
Result<SiteConfig> parse_site_config(std::string_view json_text) {
  auto doc = parse_json_strict(json_text);
  if (!doc) return err(doc.error());
  if (!doc->is_object()) return err("site config: not an object");
  SiteConfig c;
  if (auto ua = doc->find("ua"); ua != doc->end()) {
    if (!ua->is_object()) return err("site config: ua is not an object");
    for (auto it = ua->begin(); it != ua->end(); ++it) {
      if (!it.value().is_string()) return err("site config: ua value is not a string");
      c.ua[it.key()] = it.value().get<std::string>();
    }
  }
  auto list = [&](const char* key, std::vector<std::string>& out) -> Status {
    auto v = doc->find(key);
    if (v == doc->end()) return {};
    if (!v->is_array()) return err(std::string("site config: ") + key + " is not an array");
    for (const auto& e : *v) {
      if (!e.is_string()) return err(std::string("site config: ") + key + " holds a non-string");
      out.push_back(e.get<std::string>());
    }
    return {};
  };
  if (auto s = list("drm", c.drm); !s) return err(s.error());
  if (auto s = list("open_in_safari", c.open_in_safari); !s) return err(s.error());
  return c;
}

Guarded<std::shared_ptr<const SiteConfig>>& site_config_cache() {
  static Guarded<std::shared_ptr<const SiteConfig>> cache;
  return cache;
}

void clear_site_config_cache() {
  site_config_cache().try_with([](std::shared_ptr<const SiteConfig>& slot) { slot.reset(); });
}

// Returns a non-null configuration, with empty fields when the file is missing or malformed, and
// that empty result is cached too until clear_site_config_cache runs. The file is read outside the
// lock, so two threads may both load it; the later store stays in the cache.
std::shared_ptr<const SiteConfig> site_config(const ShieldsContext& ctx) {
  auto& cache = site_config_cache();
  if (auto hit = cache.try_with([](std::shared_ptr<const SiteConfig>& slot) { return slot; }); hit && *hit)
    return *hit;
  auto loaded = std::make_shared<SiteConfig>();
  if (auto path = blocklist_file(ctx, "site-config.json")) {
    if (auto text = read_file(*path)) {
      if (auto parsed = parse_site_config(*text)) *loaded = std::move(*parsed);
    }
  }
  std::shared_ptr<const SiteConfig> result = std::move(loaded);
  cache.try_with([&](std::shared_ptr<const SiteConfig>& slot) { slot = result; });
  return result;
}

}  // namespace vb::shields
