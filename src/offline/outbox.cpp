/*
 * Keeps the outbox as JSON in memory form and as a sealed file on disk. Saving runs outbox_json,
 * seals the text and writes it atomically; loading reverses this with parse_outbox. Parsing is all
 * or nothing: one bad item refuses the whole text, and load_outbox then moves the file aside and
 * starts empty. The names and types that read_item expects must stay in step with what outbox_json
 * writes, or existing files stop loading.
 */
#include "offline/outbox.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/file_bytes.h"
#include "common/keep_aside.h"
#include "common/write_file_atomic.h"
#include "platform/json_strict.h"

namespace vb::offline {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Thrown by the reading helpers below to leave nested parsing at once. parse_outbox catches it and
// turns it into an error result, so it does not reach callers.
struct Refused {};

const json& required(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw Refused{};
  return *it;
}

std::string text_of(const json& v) {
  if (!v.is_string()) throw Refused{};
  return v.get<std::string>();
}

std::int64_t i64_of(const json& v) {
  // The JSON parser stores non-negative integers as unsigned, and is_number_integer is true for
  // those as well, so this branch must come first to catch the overflow. 9223372036854775807
  // passes and 9223372036854775808 is refused. A number with a fraction, even 1.0, matches neither
  // branch.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Refused{};
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  throw Refused{};
}

Item read_item(const json& obj) {
  if (!obj.is_object()) throw Refused{};
  const std::string kind = text_of(required(obj, "kind"));
  if (kind == "upload") {
    Upload u;
    u.file_id = text_of(required(obj, "file_id"));
    u.name = text_of(required(obj, "name"));
    u.base_version = text_of(required(obj, "base_version"));
    u.queued_ms = i64_of(required(obj, "queued_ms"));
    // The key may be absent, which leaves the flag false, but any value other than true or false,
    // null included, refuses the text.
    if (auto it = obj.find("conflict"); it != obj.end()) {
      if (!it->is_boolean()) throw Refused{};
      u.conflict = it->get<bool>();
    }
    return u;
  }
  if (kind == "ai") {
    Ai a;
    a.id = text_of(required(obj, "id"));
    a.doc = text_of(required(obj, "doc"));
    a.body = required(obj, "body");
    a.queued_ms = i64_of(required(obj, "queued_ms"));
    // outbox_json writes null for a request without an answer, so null and a missing key both read
    // as unanswered.
    if (auto it = obj.find("result"); it != obj.end() && !it->is_null()) a.result = *it;
    return a;
  }
  throw Refused{};
}

// Lets a plain json value sit inside ordered_json. Plain json sorts its object keys, so body and
// result are written with sorted keys, not in their original order.
ordered_json ordered(const json& v) { return ordered_json(v); }

}  // namespace

bool is_pending(const Item& item) {
  if (std::holds_alternative<Upload>(item)) return true;
  return !std::get<Ai>(item).result.has_value();
}

std::size_t pending_count(const Outbox& outbox) {
  std::size_t n = 0;
  for (const auto& item : outbox.items) n += is_pending(item) ? 1 : 0;
  return n;
}

std::string outbox_json(const Outbox& outbox) {
  ordered_json items = ordered_json::array();
  for (const auto& item : outbox.items) {
    ordered_json o;
    if (const auto* u = std::get_if<Upload>(&item)) {
      o["kind"] = "upload";
      o["file_id"] = u->file_id;
      o["name"] = u->name;
      o["base_version"] = u->base_version;
      o["queued_ms"] = u->queued_ms;
      o["conflict"] = u->conflict;
    } else {
      const auto& a = std::get<Ai>(item);
      o["kind"] = "ai";
      o["id"] = a.id;
      o["doc"] = a.doc;
      o["body"] = ordered(a.body);
      o["queued_ms"] = a.queued_ms;
      o["result"] = a.result ? ordered(*a.result) : ordered_json(nullptr);
    }
    items.push_back(std::move(o));
  }
  ordered_json cloud = ordered_json::object();
  for (const auto& [id, e] : outbox.cloud) {
    ordered_json o;
    o["name"] = e.name;
    o["version"] = e.version;
    o["cached_ms"] = e.cached_ms;
    cloud[id] = std::move(o);
  }
  ordered_json root;
  root["items"] = std::move(items);
  root["cloud"] = std::move(cloud);
  return dump_json(root);
}

Result<Outbox> parse_outbox(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return err(parsed.error());
  const json& root = *parsed;
  try {
    if (!root.is_object()) throw Refused{};
    Outbox out;
    const json& items = required(root, "items");
    if (!items.is_array()) throw Refused{};
    for (const auto& item : items) out.items.push_back(read_item(item));
    // A text without "cloud" is accepted and gives an empty index, whereas "items" is required.
    if (auto it = root.find("cloud"); it != root.end()) {
      if (!it->is_object()) throw Refused{};
      for (const auto& [id, e] : it->items()) {
        if (!e.is_object()) throw Refused{};
        out.cloud[id] = CloudEntry{text_of(required(e, "name")), text_of(required(e, "version")),
                                   i64_of(required(e, "cached_ms"))};
      }
    }
    return out;
  } catch (const Refused&) {
    return err("outbox has the wrong shape");
  }
}

// Goes by id alone, so uploads marked as conflicts are removed too.
void drop_queued_uploads(std::vector<Item>& items, std::string_view file_id) {
  std::erase_if(items, [&](const Item& item) {
    const auto* u = std::get_if<Upload>(&item);
    return u && u->file_id == file_id;
  });
}

void drop_queued_ai(std::vector<Item>& items, std::string_view doc, std::string_view id) {
  std::erase_if(items, [&](const Item& item) {
    const auto* a = std::get_if<Ai>(&item);
    return a && a->id == id && a->doc == doc;
  });
}

Outbox load_outbox(const std::string& path, const OfflineKey& key) {
  auto data = read_file_bytes(path);
  // Only a file that does not exist counts as a normal empty start. Any other read error, such as
  // missing permission, goes on to the move aside below.
  if (!data && data.error_code() == ENOENT) return {};
  if (data) {
    // A failure to open or to parse falls out of both blocks to the same handling as a failed
    // read.
    if (auto plain = open_sealed(key, *data)) {
      const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
      if (auto outbox = parse_outbox(text)) return std::move(*outbox);
    }
  }
  // The queued work may open again with the key that sealed it: keep every
  // unreadable copy rather than the last one only.
  const KeptAside kept = keep_aside(path, static_cast<std::uint64_t>(g_get_real_time() / 1000));
  if (kept.error == 0) {
    std::fprintf(stderr, "[sync] %s could not be read; moved aside to %s\n", path.c_str(), kept.path.c_str());
  } else {
    std::fprintf(stderr, "[sync] %s could not be read and not be moved aside: %s\n", path.c_str(),
                 std::strerror(kept.error));
  }
  return {};
}

// The atomic write keeps the previous outbox in place if this one cannot be completed.
Status write_outbox(const std::string& path, const OfflineKey& key, const Outbox& outbox) {
  return write_file_atomic(path, seal(key, as_bytes(outbox_json(outbox))));
}

}  // namespace vb::offline
