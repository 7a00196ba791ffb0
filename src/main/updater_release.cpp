/*
 * Finds, fetches and verifies a release for the running program. The configuration built from the
 * settings is passed to each step: the check fills in and asks the endpoints, the answer is parsed
 * and compared with the current version, and the download hands out bytes only after their
 * signature holds. Failures travel back as error results, while an empty optional means that there
 * is nothing newer.
 */
#include "main/updater_release.h"

#include <glib.h>
#include <sys/utsname.h>

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "main/app_config.h"
#include "common/http_client.h"
#include "platform/gobj.h"
#include "platform/json_strict.h"
#include "platform/minisign.h"

namespace vb::update {
namespace {

constexpr std::string_view kNoSuccess = "update endpoint did not respond with a successful status code";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains the pattern itself can't
  // make the loop endless.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

std::string_view strip_v(std::string_view v) {
  if (v.starts_with('v') || v.starts_with('V')) v.remove_prefix(1);
  return v;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Orders two pre-release tags, one dot-separated identifier at a time. An empty tag is a full
// release and ranks above any tag. For "rc.2" and "rc.10" the "rc" parts tie, then "2" is shorter
// than "10", so the result is -1.
int compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (;;) {
    auto da = a.find('.'), db = b.find('.');
    std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    const bool na = all_digits(ia), nb = all_digits(ib);
    int c = 0;
    // Numbers are compared by length and then by digits, so no size can overflow; this relies on
    // there being no leading zeros. A number ranks below an identifier that is not all digits.
    if (na && nb) c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
    else if (na != nb) c = na ? -1 : 1;
    else c = ia.compare(ib);
    if (c != 0) return c < 0 ? -1 : 1;
    // All identifiers so far are equal, so the tag that ends first ranks lower: "beta" comes
    // before "beta.1".
    if (da == std::string_view::npos || db == std::string_view::npos)
      return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

size_t append_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // libcurl aborts the transfer when the returned count differs from the bytes it passed in.
  return size * n;
}

// Only a failed transfer is an error here. An HTTP status such as 404 comes back in the answer,
// and the callers judge it.
Result<HttpAnswer> curl_get(const std::string& url) {
  auto client = http_client();
  if (!client) return err(client.error());
  CURL* curl = client->get();
  HttpAnswer answer;
  char message[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  CURLcode rc = curl_easy_perform(curl);
  // libcurl may leave the buffer empty, and then its general text for the code is used.
  if (rc != CURLE_OK) return err(message[0] ? message : curl_easy_strerror(rc));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

Result<HttpAnswer> get(const UpdaterConfig& config, const std::string& url) {
  return config.get ? config.get(url) : curl_get(url);
}

std::string machine_arch() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  // The names are unified so that they match the architecture part of the platform keys, as in
  // "linux-x86_64".
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  return m;
}

}  // namespace

std::string_view bundle_name(BundleType type) {
  switch (type) {
    case BundleType::Deb: return "deb";
    case BundleType::Rpm: return "rpm";
    case BundleType::AppImage: return "appimage";
    case BundleType::Unknown: return "unknown";
  }
  return "unknown";
}

// The AppImage variable is tested first. A missing dpkg list simply yields no lines. The RPM case
// is inferred from the location under /usr/ and from an RPM database without a dpkg one, not from
// a list of files.
BundleType detect_bundle_type(const std::string& executable) {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage &&
                                                       g_file_test(appimage, G_FILE_TEST_IS_REGULAR))
    return BundleType::AppImage;
  // A file the package manager owns is listed in its database.
  std::ifstream list("/var/lib/dpkg/info/velbora.list");
  for (std::string line; std::getline(list, line);)
    if (line == executable) return BundleType::Deb;
  if (executable.starts_with("/usr/") && g_file_test("/var/lib/rpm", G_FILE_TEST_IS_DIR) &&
      !g_file_test("/var/lib/dpkg", G_FILE_TEST_IS_DIR))
    return BundleType::Rpm;
  return BundleType::Unknown;
}

std::string fill_endpoint(const std::string& endpoint, const UpdaterConfig& config) {
  std::string url = endpoint;
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", config.current_version},
      {"target", config.target},
      {"arch", config.arch},
      {"bundle_type", std::string(bundle_name(config.bundle))}};
  for (const auto& [name, value] : values) {
    // Placeholders are accepted with plain or with percent-encoded braces. "{{target}}-{{arch}}"
    // becomes "linux-x86_64" on such a machine.
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

std::optional<int> compare_versions(const std::string& a, const std::string& b) {
  auto va = app_config::parse_semver(strip_v(a));
  auto vb_ = app_config::parse_semver(strip_v(b));
  if (!va || !vb_) return std::nullopt;
  // Comparing instead of subtracting avoids wrap-around of the unsigned numbers. For 1.10.0 and
  // 1.9.3 the majors tie and minor 10 beats 9, so the result is 1.
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(va->major, vb_->major)) return c;
  if (int c = cmp(va->minor, vb_->minor)) return c;
  if (int c = cmp(va->patch, vb_->patch)) return c;
  return compare_pre(va->pre, vb_->pre);
}

Result<std::optional<Release>> parse_release(const std::string& body, const UpdaterConfig& config) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return err("the release description could not be read: " + parsed.error());
  const nlohmann::json& doc = *parsed;
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string())
    return err("the release description has no version");
  Release release;
  release.version = std::string(strip_v(doc["version"].get<std::string>()));
  auto order = compare_versions(release.version, config.current_version);
  if (!order) return err("invalid version `" + release.version + "`");
  // Decided before the platforms are read, so an old or equal release is no error even if it has
  // no package for this machine.
  if (*order <= 0) return std::optional<Release>();
  if (!doc.contains("platforms") || !doc["platforms"].is_object())
    return err("the release description has no platforms");
  const auto& platforms = doc["platforms"];
  const std::string base = config.target + "-" + config.arch;
  const std::string with_bundle = base + "-" + std::string(bundle_name(config.bundle));
  const nlohmann::json* entry = nullptr;
  // An unknown install kind looks for "linux-x86_64-unknown" first and then falls back to
  // "linux-x86_64".
  if (platforms.contains(with_bundle)) entry = &platforms[with_bundle];
  else if (platforms.contains(base)) entry = &platforms[base];
  if (!entry) return err("the release has no package for " + base);
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string())
    return err("the release's package for " + base + " has no url or signature");
  release.url = (*entry)["url"].get<std::string>();
  release.signature = (*entry)["signature"].get<std::string>();
  return std::optional<Release>(std::move(release));
}

// A failed request or a status outside 200 to 299 moves on to the next endpoint, and only the last
// such error is reported. The first successful answer is final, even if its description can't be
// parsed.
Result<std::optional<Release>> check(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return err("no update endpoint is configured");
  std::string last_error;
  for (const auto& endpoint : config.endpoints) {
    auto answer = get(config, fill_endpoint(endpoint, config));
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    // Must come before the range test: 204 lies within 200 to 299, and its empty body would fail
    // to parse.
    if (answer->status == 204) return std::optional<Release>();
    if (answer->status < 200 || answer->status > 299) {
      last_error = std::string(kNoSuccess);
      continue;
    }
    return parse_release(answer->body, config);
  }
  return err(last_error);
}

Status verify_package(const UpdaterConfig& config, const Release& release,
                      const std::vector<std::uint8_t>& package) {
  auto key = minisign::parse_public_key(config.public_key);
  if (!key) return err(key.error());
  auto sig = minisign::parse_signature(release.signature);
  if (!sig) return err(sig.error());
  return minisign::verify(*key, *sig,
                          std::string_view(reinterpret_cast<const char*>(package.data()), package.size()),
                          minisign::Accept::kPrehashedOrLegacy);
}

Result<std::vector<std::uint8_t>> download(const UpdaterConfig& config, const Release& release) {
  auto answer = get(config, release.url);
  if (!answer) return err(answer.error());
  if (answer->status < 200 || answer->status > 299)
    return err("Download request failed with status: " + std::to_string(answer->status));
  std::vector<std::uint8_t> package(answer->body.begin(), answer->body.end());
  if (auto ok = verify_package(config, release, package); !ok) return err(ok.error());
  return package;
}

Result<UpdaterConfig> builtin_updater(const std::string& executable) {
  const auto settings = app_config::module_settings();
  if (!settings.contains("updater")) return err("no updater settings");
  const auto& updater = settings["updater"];
  UpdaterConfig config;
  if (!updater.contains("endpoints") || !updater["endpoints"].is_array()) return err("no update endpoints");
  for (const auto& e : updater["endpoints"]) {
    if (!e.is_string()) return err("invalid update endpoint");
    config.endpoints.push_back(e.get<std::string>());
  }
  if (!updater.contains("pubkey") || !updater["pubkey"].is_string()) return err("no update key");
  gsize len = 0;
  const std::string encoded = updater["pubkey"].get<std::string>();
  GStr raw(reinterpret_cast<char*>(g_base64_decode(encoded.c_str(), &len)));
  // The length is passed explicitly because decoded bytes may contain a zero, which would
  // otherwise cut the key short.
  config.public_key.assign(raw ? raw.get() : "", raw ? len : 0);
  // Parsed only to reject a bad key early. The text is what is kept, and verify_package parses it
  // again.
  if (auto key = minisign::parse_public_key(config.public_key); !key) return err(key.error());
  config.current_version = std::string(app_config::kVersion);
  config.arch = machine_arch();
  config.bundle = detect_bundle_type(executable);
  config.install_path = executable;
  // The running executable lies inside the mounted image, so the image file is the one to replace.
  // The variable is set here, since the AppImage kind is detected only through it.
  if (config.bundle == BundleType::AppImage) config.install_path = std::getenv("APPIMAGE");
  return config;
}

}  // namespace vb::update
