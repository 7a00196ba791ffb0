/*
 * Reads a pack manifest into typed values and checks a minisign signature over manifest bytes. The
 * two jobs are independent: parsing never looks at a signature, and the signature check never
 * looks inside the manifest. Parsing tests only presence and type, so a caller applies
 * is_plain_pack_file_name itself before a listed name becomes part of a path.
 */
#include "engine/pack_manifest.h"

#include <glib.h>

#include "platform/json_strict.h"
#include "platform/minisign.h"

namespace vb::engine {

// The pointer leads into this manifest, so it lasts only as long as the manifest and its unchanged
// list. An unknown platform gives null; a known one without files gives an empty list.
const std::vector<PackFile>* PackManifest::files_for(std::string_view platform) const {
  for (const auto& [key, files] : platforms)
    if (key == platform) return &files;
  return nullptr;
}

Result<PackManifest> parse_pack_manifest(std::string_view bytes) {
  auto invalid = [] { return err(std::string(kManifestInvalid)); };
  auto doc = parse_ordered_json_strict(bytes);
  if (!doc || !doc->is_object()) return invalid();
  auto version = doc->find("version");
  auto platforms = doc->find("platforms");
  if (version == doc->end() || !version->is_string()) return invalid();
  if (platforms == doc->end() || !platforms->is_object()) return invalid();
  PackManifest m;
  m.version = version->get<std::string>();
  for (auto it = platforms->begin(); it != platforms->end(); ++it) {
    if (!it->is_object()) return invalid();
    auto files = it->find("files");
    if (files == it->end() || !files->is_array()) return invalid();
    std::vector<PackFile> list;
    for (const auto& f : *files) {
      if (!f.is_object()) return invalid();
      auto name = f.find("name");
      auto size = f.find("size");
      auto sha = f.find("sha256");
      if (name == f.end() || !name->is_string()) return invalid();
      // Only a non-negative whole number passes: -1, 1.5 and "12" are refused, so the 64-bit read
      // below cannot wrap or truncate.
      if (size == f.end() || !size->is_number_unsigned()) return invalid();
      if (sha == f.end() || !sha->is_string()) return invalid();
      list.push_back({name->get<std::string>(), size->get<std::uint64_t>(), sha->get<std::string>()});
    }
    m.platforms.emplace_back(it.key(), std::move(list));
  }
  return m;
}

bool is_plain_pack_file_name(std::string_view name) {
  // Empty names and NUL bytes count as unsafe too: the system would read
  // either as some other path.
  return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && !name.starts_with(".");
}

Status verify_pack_signature(std::string_view public_key_text, std::string_view manifest,
                             std::string_view signature_text) {
  if (public_key_text.empty()) return err("no public key");
  auto key = minisign::parse_public_key(public_key_text);
  if (!key) return err(key.error());
  auto decoded = minisign::base64_decode_strict(signature_text);
  // With an explicit length, g_utf8_validate refuses NUL bytes too, so the signature reader gets
  // plain text.
  if (!decoded || !g_utf8_validate(decoded->data(), static_cast<gssize>(decoded->size()), nullptr))
    return err("bad signature");
  auto sig = minisign::parse_signature(*decoded);
  if (!sig) return err(sig.error());
  // The signature covers the exact bytes, so pass the manifest as received, not written out again
  // from parsed values.
  if (!minisign::verify(*key, *sig, manifest, minisign::Accept::kPrehashedOrLegacy))
    return err("The pack signature does not match.");
  return {};
}

}  // namespace vb::engine
