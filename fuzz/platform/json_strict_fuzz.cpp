// The strict JSON reader, under every file and message the program trusts
// to be exact: what it takes, written out, reads back to the same value,
// and the ordered reader agrees with the plain one on what is JSON.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/json_strict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  const std::string_view text = vb::fuzz::as_text(data, size);
  auto plain = vb::parse_json_strict(text);
  auto ordered = vb::parse_ordered_json_strict(text);
  if (plain.ok() != ordered.ok()) fail("the two readers disagree", text);
  if (!plain) return 0;
  // The readers take any depth; the program's own values never nest this
  // deep, and writing or comparing them recurses.
  if (vb::fuzz::json_nesting(text) > vb::fuzz::kMaxBuiltNesting) return 0;
  // What it builds itself is what the library builds from the same text.
  if (*plain != vb::json::parse(text, nullptr, false)) fail("value differs from the library's parse", text);
  const std::string once = vb::dump_json(*plain);
  auto again = vb::parse_json_strict(once);
  if (!again) fail("own output refused", once);
  if (*again != *plain) fail("round trip changed the value", once);
  if (vb::dump_json(*again) != once) fail("output changes on rewrite", once);
  const std::string ordered_once = vb::dump_json(*ordered, 2);
  auto ordered_again = vb::parse_ordered_json_strict(ordered_once);
  if (!ordered_again || *ordered_again != *ordered) fail("ordered round trip", ordered_once);
  return 0;
}
