/*
 * Turns what a document page sends into checked values, builds the script that goes back to it,
 * and applies reported changes to a DocWindow record. Input is cleaned before it is stored or
 * logged: names pass through clean_doc_name, which page_diagnostic and apply_doc_state share. The
 * functions keep no state of their own and work on their arguments alone, so whoever passes a
 * DocWindow has to guard it.
 */
#include "documents/doc_command_rules.h"

#include <glib.h>

#include <vector>

#include "common/encoding.h"
#include "documents/doc_paths.h"
#include "platform/json_strict.h"

namespace vb {

std::string doc_cmd_script(const nlohmann::json& message) {
  // The && guard makes the script do nothing on a page that has not defined the global yet,
  // instead of throwing.
  return "window.__LUMODOC__&&window.__LUMODOC__.cmd(" + dump_json(message) + ");";
}

nlohmann::json notice_message(std::string_view level, std::string_view text) {
  // Each inner pair starts with a string, so the JSON library builds an object here and not an
  // array of arrays.
  return {{"level", std::string(level)}, {"op", "notice"}, {"text", std::string(text)}};
}

std::optional<std::string> header_text(const std::map<std::string, std::string>& headers,
                                       std::string_view name) {
  const auto it = headers.find(std::string(name));
  if (it == headers.end()) return std::nullopt;
  // One byte out of range refuses the whole value: 0xC3, the start of a UTF-8 "é", is above 0x7E.
  // An empty value passes and comes back as an empty string, which is not the same as a missing
  // header.
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return it->second;
}

namespace {

Result<ipc::Bytes> bytes_of_array(const nlohmann::json& list) {
  std::vector<std::uint8_t> out;
  out.reserve(list.size());
  for (const auto& v : list) {
    // 1.0 is a whole number in JSON's sense; 1.5 and 256 are not bytes.
    if (v.is_number_unsigned() || v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      // An unsigned number is tested in its own type, because one beyond the signed range does not
      // fit in n.
      if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255 : (n < 0 || n > 255))
        return err("expected bytes");
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (v.is_number_float()) {
      const double d = v.get<double>();
      // The range is tested first because casting an out-of-range double to int is undefined.
      // Written as a negation, the test also refuses NaN. 1.5 becomes 1 and no longer equals
      // itself, so it fails.
      if (!(d >= 0 && d <= 255) || d != static_cast<double>(static_cast<int>(d)))
        return err("expected bytes");
      out.push_back(static_cast<std::uint8_t>(d));
    } else {
      return err("expected bytes");
    }
  }
  return ipc::Bytes(std::move(out));
}

}  // namespace

Result<ipc::Bytes> decode_data_arg(const ipc::Payload& payload) {
  if (const auto* raw = std::get_if<ipc::Bytes>(&payload)) return *raw;
  const auto& value = std::get<nlohmann::json>(payload);
  if (value.is_array()) return bytes_of_array(value);
  if (!value.is_object()) return err("expected bytes");
  const auto it = value.find("data");
  if (it == value.end() || !it->is_string()) return err("expected bytes");
  const auto& text = it->get_ref<const std::string&>();
  // Four base64 characters carry at most three bytes, so "TWE=" gets room for 3. The decoder
  // reports 2, and the resize below cuts off the rest.
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const auto n = ipc::base64_decode_to(text, out.data());
  if (!n) return err("bad base64");
  out.resize(*n);
  return ipc::Bytes(std::move(out));
}

std::string clean_doc_name(std::string_view name) {
  // Page text is UTF-8; anything else is mended first rather than cut in the
  // middle of a character.
  const std::string text = utf8_lossy(name);
  std::string out;
  std::size_t kept = 0;
  const char* end = text.c_str() + text.size();
  // The walk ends at the length and not at a NUL, so a NUL inside the name is dropped like other
  // control characters and the text after it survives. Dropped characters do not count towards the
  // 160: "a/b" gives "ab" and counts two.
  for (const char* p = text.c_str(); p < end && kept < 160;) {
    const char* next = g_utf8_next_char(p);
    const gunichar c = g_utf8_get_char(p);
    if (c >= 32 && !(c >= 127 && c <= 159) && c != '/' && c != '\\') {
      out.append(p, static_cast<std::size_t>(next - p));
      ++kept;
    }
    p = next;
  }
  return out;
}

std::optional<std::string> page_diagnostic(std::string_view action, std::string_view doc_name) {
  constexpr std::string_view kPrefix = "debug: ";
  if (!action.starts_with(kPrefix)) return std::nullopt;
  const std::string text = utf8_lossy(action.substr(kPrefix.size()));
  std::string message;
  std::size_t kept = 0;
  const char* end = text.c_str() + text.size();
  // Every character counts here, since a control character still leaves a space behind. The action
  // "debug: a\nb" for "x.docx" gives “x.docx”: a b.
  for (const char* p = text.c_str(); p < end && kept < 300; ++kept) {
    const char* next = g_utf8_next_char(p);
    const gunichar c = g_utf8_get_char(p);
    if (c < 32 || (c >= 127 && c <= 159))
      message += ' ';
    else
      message.append(p, static_cast<std::size_t>(next - p));
    p = next;
  }
  return "\u201c" + clean_doc_name(doc_name) + "\u201d: " + message;
}

namespace {

// An empty string is blank too. The text must be valid UTF-8, which clean_doc_name's result is.
bool is_blank(const std::string& text) {
  for (const char* p = text.c_str(); p < text.c_str() + text.size(); p = g_utf8_next_char(p))
    if (!g_unichar_isspace(g_utf8_get_char(p))) return false;
  return true;
}

}  // namespace

void apply_doc_state(DocWindow& doc, const DocStateChange& change) {
  if (change.name) {
    const std::string cleaned = clean_doc_name(*change.name);
    // The blank test runs on the cleaned name: "//" cleans to nothing, so the old name and
    // extension both stay.
    if (is_cloud_target(doc.target) && !is_blank(cleaned)) {
      doc.ext = file_ext_lower(cleaned);
      doc.name = cleaned;
    }
  }
  if (change.loaded) doc.loaded = *change.loaded;
  if (change.modified) doc.modified = *change.modified;
  if (change.online) doc.online = *change.online;
  if (change.can_write) doc.can_write = *change.can_write;
  // A late report cannot take the version back: with 7 stored, 5 leaves 7. Fields missing from the
  // change keep their stored values.
  if (change.version) doc.version = std::max(doc.version, *change.version);
}

bool is_server_file_id(std::string_view id) { return is_office_id(id); }

// Unlike apply_doc_state this sets the version outright, so linking may also lower it.
void link_doc(DocWindow& doc, const std::string& id, std::uint64_t version) {
  doc.server_id = id;
  doc.version = version;
  doc.disk_version = version;
}

// The ordered JSON type keeps members as inserted, so the order of these lines is the order the
// page sees. "id" and "server_id" are present even without a value, as null.
nlohmann::ordered_json describe_doc(const DocWindow& doc) {
  nlohmann::ordered_json out;
  out["kind"] = std::string(target_kind(doc.target));
  if (const auto* o = std::get_if<OfficeTarget>(&doc.target))
    out["id"] = o->id;
  else if (const auto* v = std::get_if<VaultTarget>(&doc.target))
    out["id"] = v->id;
  else
    out["id"] = nullptr;
  out["name"] = doc.name;
  out["ext"] = doc.ext;
  out["server_id"] = doc.server_id ? nlohmann::ordered_json(*doc.server_id) : nlohmann::ordered_json(nullptr);
  out["can_write"] = doc.can_write;
  out["disk_version"] = doc.disk_version;
  return out;
}

}  // namespace vb
