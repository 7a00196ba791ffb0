#pragma once
// Temporary list sets for tests: a resource folder with a built-in set, a
// data folder, and a service folder that answers like the list endpoints,
// with manifests signed at test time by the minisign tool and the test key.

#include <glib.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/build_config.h"
#include "shields/blocklists.h"
#include "support/signing.h"

namespace vb::shields::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

inline std::string sha256_hex(std::string_view s) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

inline std::string base64(std::string_view s) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size());
  std::string out(b);
  g_free(b);
  return out;
}

// The minisign signature file of `file`, made by the minisign tool.
inline std::string minisign_sign(const fs::path& file, bool legacy = false,
                                 const std::string& key = VB_SOURCE_DIR "/tests/fixtures/keys/test-lists.key") {
  return vb::test::sign_file(file, key, legacy);
}

struct ListSetFixture {
  fs::path root;
  fs::path resource_dir, data_dir, service_dir;
  int requests = 0;

  ListSetFixture() {
    std::string tmpl = (std::filesystem::path(g_get_tmp_dir()) / "vb-shields-XXXXXX").string();
    root = g_mkdtemp(tmpl.data());
    resource_dir = root / "res";
    data_dir = root / "data";
    service_dir = root / "svc";
    fs::create_directories(resource_dir / "resources" / "blocklists");
    fs::create_directories(data_dir);
    fs::create_directories(service_dir);
    clear_site_config_cache();
  }
  ~ListSetFixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
    clear_site_config_cache();
  }

  fs::path builtin() const { return resource_dir / "resources" / "blocklists"; }
  fs::path downloaded() const { return data_dir / "blocklists"; }

  // A context whose transport answers from service_dir; an unknown path
  // gets an HTML error page, as a real server's 404 would.
  ShieldsContext context(std::shared_ptr<Shields> shields = std::make_shared<Shields>()) {
    ShieldsContext ctx;
    ctx.data_dir = data_dir.string();
    ctx.resource_dir = resource_dir.string();
    ctx.shields = std::move(shields);
    ctx.service_origin = "https://lists.test";
    ctx.public_key = std::string(build::kBlocklistPublicKey);
    ctx.http_get = [this](const std::string& url) -> Result<std::string> {
      ++requests;
      const std::string origin = "https://lists.test";
      if (url.rfind(origin, 0) != 0) return err("Could not resolve host");
      fs::path p = service_dir / url.substr(origin.size() + 1);
      if (!fs::is_regular_file(p)) return std::string("<html><body>404 Not Found</body></html>");
      return read_text(p);
    };
    return ctx;
  }

  // A set in dir: latest.json with version and files (name to contents).
  static std::string write_set(const fs::path& dir, const std::string& version,
                               const std::map<std::string, std::string>& files) {
    nlohmann::json m = {{"version", version}, {"files", nlohmann::json::array()}};
    for (const auto& [name, body] : files) {
      write_text(dir / name, body);
      m["files"].push_back({{"name", name}, {"sha256", sha256_hex(body)}});
    }
    std::string text = m.dump();
    write_text(dir / "latest.json", text);
    return text;
  }

  // Publishes a set on the service: files under the version, the manifest
  // (given, or built from files) and its signature.
  void publish(const std::string& version, const std::map<std::string, std::string>& files,
               std::optional<std::string> manifest = std::nullopt, bool legacy = false) {
    fs::path base = service_dir / "desktop" / "files" / "blocklists";
    nlohmann::json m = {{"version", version}, {"files", nlohmann::json::array()}};
    for (const auto& [name, body] : files) {
      write_text(base / version / name, body);
      m["files"].push_back({{"name", name}, {"sha256", sha256_hex(body)}});
    }
    std::string text = manifest ? *manifest : m.dump();
    write_text(base / "latest.json", text);
    std::string sig = minisign_sign(base / "latest.json", legacy);
    write_text(base / "latest.json.sig", base64(sig));
  }
};

}  // namespace vb::shields::test
