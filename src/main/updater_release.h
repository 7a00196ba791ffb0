#pragma once
// The updater: where releases are described, whether one is newer than the
// running program, fetching its package and checking the package's minisign
// signature against the built-in key, and installing it the way the program
// was installed. Display-free; safe on any thread.
//
// The release description served at the endpoint is a JSON object:
//   {"version": "1.5.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign .sig text>"},
//                  "linux-x86_64-appimage": {...}, ...}}
// The package for this program is the entry "{target}-{arch}-{bundle_type}"
// when the description has one, else "{target}-{arch}". An answer with status
// 204 means there is nothing newer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vb::update {

// How the program was installed.
enum class BundleType { Deb, Rpm, AppImage, Unknown };
std::string_view bundle_name(BundleType type);  // "deb", "rpm", "appimage", "unknown"

struct HttpAnswer {
  long status = 0;
  std::string body;
};
using HttpGet = std::function<Result<HttpAnswer>(const std::string& url)>;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key (key line or whole file)
  std::string current_version;
  std::string target = "linux";
  std::string arch;
  BundleType bundle = BundleType::Unknown;
  // The file a self-contained program replaces (the executable, or the
  // AppImage file).
  std::string install_path;
  HttpGet get;  // empty: the program's own HTTP client
};

struct Release {
  std::string version;
  std::string url;
  std::string signature;  // minisign signature file text
};

// The built-in configuration and how this process was installed. Fails when
// the built-in settings are unusable.
Result<UpdaterConfig> builtin_updater(const std::string& executable);

// The endpoint with its placeholders filled in.
std::string fill_endpoint(const std::string& endpoint, const UpdaterConfig& config);

// Semantic-version precedence: negative, zero or positive; nothing when
// either does not parse (a leading "v" is allowed).
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// Reads a release description; nothing when it is not newer than `current`.
Result<std::optional<Release>> parse_release(const std::string& body, const UpdaterConfig& config);

// Asks the endpoints in turn for a release newer than the running one.
Result<std::optional<Release>> check(const UpdaterConfig& config);

// Checks a package against the release's signature and the public key.
Status verify_package(const UpdaterConfig& config, const Release& release,
                      const std::vector<std::uint8_t>& package);

// Fetches the package and checks its signature.
Result<std::vector<std::uint8_t>> download(const UpdaterConfig& config, const Release& release);

// Replaces the installed program with a verified package. A program from
// the system's package manager is not replaced behind its back.
Status install(const UpdaterConfig& config, const Release& release, const std::vector<std::uint8_t>& package);

// Where this process came from (APPIMAGE, the dpkg database).
BundleType detect_bundle_type(const std::string& executable);

}  // namespace vb::update
