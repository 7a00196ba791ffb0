#pragma once
// The outbox: work that waits for the service (uploads of edited offline
// copies, assistant requests made without a connection) and the index of
// the offline copies, kept sealed in "outbox.bin".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sealed_container.h"
#include "platform/result.h"

namespace vb::offline {

inline constexpr std::string_view kOutboxFile = "outbox.bin";

struct Upload {
  std::string file_id;
  std::string name;
  std::string base_version;  // "" when unknown
  std::int64_t queued_ms = 0;
  bool conflict = false;  // the user must choose between two versions
};

struct Ai {
  std::string id;   // 16 lower-case hex
  std::string doc;  // how the documents subsystem names the document
  nlohmann::json body;
  std::int64_t queued_ms = 0;
  std::optional<nlohmann::json> result;  // none until answered
};

using Item = std::variant<Upload, Ai>;

struct CloudEntry {
  std::string name;
  std::string version;
  std::int64_t cached_ms = 0;
};

struct Outbox {
  std::vector<Item> items;
  std::map<std::string, CloudEntry> cloud;  // std::string orders by bytes
};

// Uploads (with or without a conflict) and unanswered assistant requests.
bool is_pending(const Item& item);
std::size_t pending_count(const Outbox& outbox);

// Compact JSON, fields in their declared order, "cloud" in id order.
std::string outbox_json(const Outbox& outbox);
// Strict on form, lenient on extras: unknown keys are ignored, but an unknown
// kind, a missing required key, a key given twice or a wrong type refuses the
// whole text.
Result<Outbox> parse_outbox(std::string_view text);

// Removes every matching item, keeping the order of the rest.
void drop_queued_uploads(std::vector<Item>& items, std::string_view file_id);
// Only the asking document's own requests can be taken away.
void drop_queued_ai(std::vector<Item>& items, std::string_view doc, std::string_view id);

// The outbox in the file, or an empty one. A file that exists but cannot be
// read, opened or parsed is first moved aside ("{path}.bad", or
// "{path}.bad-{ms}" beside an earlier one), so that the next save does not
// destroy the queued work it may still hold.
Outbox load_outbox(const std::string& path, const OfflineKey& key);
// Seals and writes the outbox atomically.
Status write_outbox(const std::string& path, const OfflineKey& key, const Outbox& outbox);

}  // namespace vb::offline
