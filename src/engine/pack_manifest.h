#pragma once
// The Offline Editing Pack's manifest and its signature. Display-free.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vb::engine {

struct PackFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal, compared as text
};

struct PackManifest {
  std::string version;
  // platform key -> its files, in manifest order
  std::vector<std::pair<std::string, std::vector<PackFile>>> platforms;
  const std::vector<PackFile>* files_for(std::string_view platform) const;
};

inline constexpr std::string_view kManifestInvalid = "The pack manifest is invalid.";

// Every listed key is required and typed; other keys are ignored; a repeated
// key refuses the whole manifest. The error is kManifestInvalid.
Result<PackManifest> parse_pack_manifest(std::string_view bytes);

// A plain file name: not empty, no "/", no "..", no NUL, not beginning with ".".
bool is_plain_pack_file_name(std::string_view name);

// Checks the signature file (its base64 text, as the server sends it) over
// the manifest bytes with the minisign public key text. Errors: "no public
// key", the key reader's text, "bad signature", the signature reader's text,
// "The pack signature does not match.".
Status verify_pack_signature(std::string_view public_key_text, std::string_view manifest,
                             std::string_view signature_text);

}  // namespace vb::engine
