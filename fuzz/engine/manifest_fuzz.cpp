// The pack manifest and its signature as the server sends them: whatever
// parses has only typed entries, a name that passes the plain-name check
// cannot leave the staging folder, and a manifest signed with the update
// key verifies while the same signature over other bytes does not.

#include <cstddef>
#include <cstdint>

#include "common/build_config.h"
#include "engine/pack_manifest.h"
#include "fuzz_sign.h"
#include "fuzz_support.h"

using vb::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vb::fuzz::SecretKey secret = vb::fuzz::load_test_key("test-update");
  const std::string_view text = vb::fuzz::as_text(data, size);
  const std::string key(vb::build::kUpdatePublicKey);

  if (auto m = vb::engine::parse_pack_manifest(text)) {
    for (const auto& [platform, files] : m->platforms) {
      for (const auto& f : files) {
        if (!vb::engine::is_plain_pack_file_name(f.name)) continue;
        if (f.name.find('/') != std::string::npos || f.name.starts_with(".") || f.name == "..")
          fail("an unsafe name passed the plain-name check", f.name);
      }
    }
  } else if (m.error() != vb::engine::kManifestInvalid) {
    fail("a refused manifest gave another text", m.error());
  }

  // The input as a signature text: never accepted for a manifest it was not made for.
  if (vb::engine::verify_pack_signature(key, "manifest", text)) fail("a stray signature passed", text);

  for (bool prehashed : {true, false}) {
    const std::string sig = vb::fuzz::base64(vb::fuzz::minisign_file(secret, text, "pack", prehashed));
    if (auto st = vb::engine::verify_pack_signature(key, text, sig); !st)
      fail("own signature refused", st.error());
    if (vb::engine::verify_pack_signature(key, std::string(text) + "x", sig))
      fail("signature passes other bytes", sig);
  }
  return 0;
}
