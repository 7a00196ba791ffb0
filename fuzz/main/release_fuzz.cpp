// The update service's release description, the version order it is
// judged by, and the package check that follows: a description names a
// newer version or nothing, and a package that passes its signature check
// is the only one that does.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "common/build_config.h"
#include "main/updater_release.h"

namespace {

using vb::fuzz::fail;
namespace update = vb::update;

// Brings a comparison result down to -1, 0 or 1, so that answers such as 2 and -1 still count as
// opposites.
int sign(int v) { return (v > 0) - (v < 0); }

// Cuts at the first newline only: "1.2\n1.3\n4" compares "1.2" with "1.3\n4". Without a newline
// the whole input is compared with "1.0.0".
void version_order(std::string_view text) {
  const auto parts = vb::fuzz::split(text, "\n", 2);
  const std::string a(parts[0]);
  const std::string b(parts.size() > 1 ? parts[1] : "1.0.0");
  const auto ab = update::compare_versions(a, b);
  const auto ba = update::compare_versions(b, a);
  if (ab.has_value() != ba.has_value()) fail("version order defined one way only", text);
  // fail() does not return, so once the check above has passed, a set ab means ba can be read too.
  if (ab && sign(*ab) != -sign(*ba)) fail("version order not antisymmetric", text);
  if (auto aa = update::compare_versions(a, a); aa && *aa != 0) fail("version unequal to itself", a);
}

void release(std::string_view text, bool appimage) {
  const std::string package = "the package bytes";
  update::UpdaterConfig config;
  config.endpoints = {"https://updates.example/{{target}}/{{arch}}/{{current_version}}"};
  config.public_key = std::string(vb::build::kUpdatePublicKey);
  config.current_version = "1.4.0";
  config.arch = "x86_64";
  config.bundle = appimage ? update::BundleType::AppImage : update::BundleType::Deb;
  // Answers from memory: the package at one exact address, the fuzzed text at any address under
  // the updates host, an error elsewhere.
  config.get = [&](const std::string& url) -> vb::Result<update::HttpAnswer> {
    if (url == "https://packages.example/pkg") return update::HttpAnswer{200, package};
    if (url.rfind("https://updates.example/", 0) == 0) return update::HttpAnswer{200, std::string(text)};
    return vb::err("not served");
  };
  auto found = update::check(config);
  // An error and an answer without a release both end here, and neither is a failure.
  if (!found || !*found) return;
  const update::Release& r = **found;
  auto order = update::compare_versions(r.version, config.current_version);
  if (!order || *order <= 0) fail("offered a release that is not newer", r.version);
  std::vector<std::uint8_t> bytes(package.begin(), package.end());
  const bool good = static_cast<bool>(update::verify_package(config, r, bytes));
  // Taken before the extra byte is added; if it is false, the second verification is skipped.
  bytes.push_back('!');
  if (good && update::verify_package(config, r, bytes)) fail("one signature passes two packages", r.signature);
  // Only this address serves the bytes that good was computed from, so other addresses are not
  // compared.
  if (r.url == "https://packages.example/pkg" && static_cast<bool>(update::download(config, r)) != good)
    fail("download and package check disagree", r.signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vb::fuzz::as_text(data, size);
  version_order(text);
  // The low bit of the length picks the bundle: 7 bytes run as AppImage, 8 as Deb.
  release(text, size & 1);
  return 0;
}
