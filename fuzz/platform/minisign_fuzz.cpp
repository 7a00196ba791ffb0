// Signature and key files, and the strict base64 under them: whatever
// parses is checked without a crash, strict base64 decodes only the
// canonical text, and a signature made over the input verifies over it
// and over nothing else.

#include <cstddef>
#include <cstdint>

#include "fuzz_sign.h"
#include "fuzz_support.h"
#include "common/build_config.h"
#include "platform/minisign.h"

namespace {

using vb::fuzz::fail;
namespace ms = vb::minisign;

const ms::PublicKey& test_key() {
  static const ms::PublicKey key = *ms::parse_public_key(vb::build::kUpdatePublicKey);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vb::fuzz::SecretKey secret = vb::fuzz::load_test_key("test-update");
  const std::string_view text = vb::fuzz::as_text(data, size);

  if (auto decoded = ms::base64_decode_strict(text); decoded && vb::fuzz::base64(*decoded) != text)
    fail("strict base64 took a text that is not canonical", text);

  if (auto key = ms::parse_public_key(text)) (void)ms::verify(*key, ms::Signature{}, text, ms::Accept::kPrehashedOnly);
  if (auto sig = ms::parse_signature(text)) {
    (void)ms::verify(test_key(), *sig, "data", ms::Accept::kPrehashedOrLegacy);
    (void)ms::verify(test_key(), *sig, text, ms::Accept::kPrehashedOnly);
  }

  // The trusted comment is one line of the file: the input up to its first
  // line break.
  const std::string_view comment = text.substr(0, text.find_first_of("\r\n"));
  for (bool prehashed : {true, false}) {
    const std::string file = vb::fuzz::minisign_file(secret, text, comment, prehashed);
    auto sig = ms::parse_signature(file);
    if (!sig) fail("own signature file does not parse", file);
    if (sig->trusted_comment != comment) fail("trusted comment changed", file);
    const auto accept = prehashed ? ms::Accept::kPrehashedOnly : ms::Accept::kPrehashedOrLegacy;
    if (!ms::verify(test_key(), *sig, text, accept)) fail("own signature refused", file);
    if (ms::verify(test_key(), *sig, std::string(text) + "x", accept)) fail("signature passes other data", file);
    if (!prehashed && ms::verify(test_key(), *sig, text, ms::Accept::kPrehashedOnly))
      fail("legacy signature passed where only prehashed ones may", file);
  }
  return 0;
}
