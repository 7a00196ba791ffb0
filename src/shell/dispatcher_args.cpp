/*
 * Turns members of a call's JSON payload into typed values and words the error for one that is
 * missing, mistyped or out of range. Each public read goes through find, which yields the member
 * or nullptr, then converts it or records a failure through fail_type or fail_value. All reads
 * share error_: once it is set, find yields nullptr, so the first message survives. A failed read
 * still returns an empty, zero or false value that looks real, so callers must check failed()
 * before using the results.
 */
#include "shell/dispatcher_args.h"

#include <limits>

namespace vb {
namespace {

using nlohmann::json;

// Invalid UTF-8 comes out as replacement characters; the default strict handler would throw while
// the error message is being built.
std::string quoted(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A page may send a document-sized string where a number belongs; the
// message names it by its first characters only.
constexpr std::size_t kQuotedChars = 200;

std::string quoted_text(const std::string& text) {
  const std::string cut = ipc::cut_text(text, kQuotedChars);
  if (cut == text) return quoted(json(text));
  constexpr std::string_view kEllipsis = "\u2026";
  // Relies on cut_text ending a shortened text with the ellipsis, whose bytes are dropped here
  // before quoting.
  std::string q = quoted(json(cut.substr(0, cut.size() - kEllipsis.size())));
  // size() - 1 is the place just before the closing quote, so the mark lands inside the quotes.
  q.insert(q.size() - 1, kEllipsis);
  return q;
}

// How the reader names an unexpected value in its messages.
std::string describe(const json& v) {
  // Arrays and objects are named by kind alone, so their contents never swell the message.
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + quoted(v) + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + quoted(v) + "`";
    case json::value_t::number_float: return "floating point `" + quoted(v) + "`";
    case json::value_t::string: return "string " + quoted_text(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

}  // namespace

// The command name is copied but the payload is held by reference, so it must outlive the reader.
ArgReader::ArgReader(std::string_view command, const ipc::Payload& payload)
    : command_(command), payload_(payload) {}

const json* ArgReader::find(std::string_view key, Need need) {
  if (failed()) return nullptr;
  // Even an optional key fails on a bytes payload; going on would make the std::get below throw.
  if (std::holds_alternative<ipc::Bytes>(payload_)) {
    error_ = "command " + command_ + " expected a value for key " + std::string(key) +
             " but the IPC call used a bytes payload";
    return nullptr;
  }
  const json& body = std::get<json>(payload_);
  const json* member = nullptr;
  // A body that is not an object counts as having no members: required keys are reported missing,
  // optional ones are absent.
  if (body.is_object()) {
    auto it = body.find(std::string(key));
    if (it != body.end()) member = &*it;
  }
  if (!member) {
    if (need == Need::Required)
      error_ = "command " + command_ + " missing required key " + std::string(key);
    return nullptr;
  }
  // A null optional is absent; a null required value is of the wrong type
  // and is refused by the conversion.
  if (need == Need::Optional && member->is_null()) return nullptr;
  return member;
}

void ArgReader::fail_type(std::string_view key, const json& v, std::string_view expected) {
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ +
           "`: invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// For a value of the right kind outside its range: -1 read as u32 gives "invalid value: integer
// `-1`, expected u32", while the string "5" goes to fail_type.
void ArgReader::fail_value(std::string_view key, const json& v, std::string_view expected) {
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ +
           "`: invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::optional<std::uint64_t> ArgReader::unsigned_in_range(std::string_view key, const json& v,
                                                          std::uint64_t max,
                                                          std::string_view expected) {
  // Must come before the signed test, because is_number_integer is also true for unsigned storage
  // and values above the int64 maximum would turn negative there.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
    fail_value(key, v, expected);
    return std::nullopt;
  }
  if (v.is_number_integer()) {  // signed storage: may be negative
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, since -1 would become 18446744073709551615 and pass a
    // u64 limit.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    fail_value(key, v, expected);
    return std::nullopt;
  }
  fail_type(key, v, expected);
  return std::nullopt;
}

std::string ArgReader::text(std::string_view key) {
  const json* v = find(key, Need::Required);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  fail_type(key, *v, "a string");
  return {};
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) {
  const json* v = find(key, Need::Optional);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  fail_type(key, *v, "a string");
  return std::nullopt;
}

bool ArgReader::boolean(std::string_view key) {
  const json* v = find(key, Need::Required);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  fail_type(key, *v, "a boolean");
  return false;
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) {
  const json* v = find(key, Need::Optional);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  fail_type(key, *v, "a boolean");
  return std::nullopt;
}

std::uint32_t ArgReader::u32(std::string_view key) {
  const json* v = find(key, Need::Required);
  if (!v) return 0;
  auto n = unsigned_in_range(key, *v, std::numeric_limits<std::uint32_t>::max(), "u32");
  // The range check makes the narrowing lossless; 4294967296 has already been refused.
  return n ? static_cast<std::uint32_t>(*n) : 0;
}

std::uint64_t ArgReader::u64(std::string_view key) {
  const json* v = find(key, Need::Required);
  if (!v) return 0;
  return unsigned_in_range(key, *v, std::numeric_limits<std::uint64_t>::max(), "u64").value_or(0);
}

// An empty result means absent, null or refused; only failed() tells the last apart.
std::optional<std::uint64_t> ArgReader::optional_u64(std::string_view key) {
  const json* v = find(key, Need::Optional);
  if (!v) return std::nullopt;
  return unsigned_in_range(key, *v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::optional<json> ArgReader::optional_json(std::string_view key) {
  const json* v = find(key, Need::Optional);
  if (!v) return std::nullopt;
  // Any non-null JSON value is accepted, and returned as a copy independent of the payload.
  return *v;
}

}  // namespace vb
