// The offline store as it is read back: the key from the secret store's
// entry (the input's first line) and "outbox.bin" (the rest), both as it
// lies on disk, any bytes, and sealed under the key around any text. A key
// is 32 bytes given as canonical base64; an outbox that does not open or
// parse is set aside as "outbox.bin.bad" and the store starts empty; one
// that parses loads as its text reads.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/sealed_container.h"
#include "fuzz_support.h"
#include "offline/offline_key.h"
#include "offline/outbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vb::fuzz::fail;
  namespace offline = vb::offline;
  const auto parts = vb::fuzz::split(vb::fuzz::as_text(data, size), "\n", 2);
  const auto key = offline::decode_offline_key(parts[0]);
  if (key) {
    gchar* again = g_base64_encode(key->data(), key->size());
    const bool same = offline::decode_offline_key(again) == key;
    g_free(again);
    if (!same) fail("a key that does not read back", parts[0]);
  }
  vb::OfflineKey use{};
  if (key)
    use = *key;
  else
    use.fill(7);
  const std::string_view file = parts.size() > 1 ? parts[1] : std::string_view();
  const auto dir = vb::fuzz::fresh_dir("offline");
  const std::string path = (dir / "outbox.bin").string();

  for (int sealed = 0; sealed < 2; ++sealed) {
    std::error_code ec;
    vb::fuzz::fs::remove(path + ".bad", ec);
    if (sealed) {
      const auto bytes =
          vb::seal(use, std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
      vb::fuzz::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else {
      vb::fuzz::write_file(path, file);
    }
    const auto loaded = offline::load_outbox(path, use);
    const auto parsed = sealed ? offline::parse_outbox(file) : vb::Result<offline::Outbox>(vb::err("raw"));
    const bool set_aside = vb::fuzz::fs::exists(path + ".bad");
    if (parsed) {
      if (set_aside) fail("a readable outbox set aside");
      if (offline::outbox_json(loaded) != offline::outbox_json(*parsed))
        fail("an outbox loaded unlike its text");
    } else if (!sealed && vb::open_sealed(use, std::span(reinterpret_cast<const std::uint8_t*>(file.data()),
                                                         file.size()))) {
      // Raw bytes that happen to be sealed under the key: whatever loads is
      // what they hold.
    } else {
      if (!set_aside) fail("an unreadable outbox not set aside");
      if (offline::outbox_json(loaded) != offline::outbox_json(offline::Outbox{}))
        fail("an unreadable outbox loaded");
    }
  }
  return 0;
}
