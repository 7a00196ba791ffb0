#pragma once
// The display-free half of the document page commands: the page call that
// carries a command to the document page, the raw-body helpers, and the
// changes the commands make to a record. Safe on any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "documents/doc_record.h"
#include "platform/ipc.h"
#include "platform/result.h"

namespace vb {

// "window.__LUMODOC__&&window.__LUMODOC__.cmd({...});" with the message in
// compact JSON, members in ascending byte order of their keys.
std::string doc_cmd_script(const nlohmann::json& message);
// {"level":…,"op":"notice","text":…}
nlohmann::json notice_message(std::string_view level, std::string_view text);

// The header's value when it holds only visible ASCII (0x20 to 0x7E) and
// tabs; nothing otherwise or when it is missing. Names are in lower case.
std::optional<std::string> header_text(const std::map<std::string, std::string>& headers,
                                       std::string_view name);

// The bytes of a raw-body command: the raw body itself, a JSON array of
// whole numbers 0 to 255, or an object whose "data" is canonical base64.
// Errors: "expected bytes", "bad base64".
Result<ipc::Bytes> decode_data_arg(const ipc::Payload& payload);

// A name the page reports: control characters (C0, DEL and C1), "/" and "\"
// dropped, at most 160 characters kept.
std::string clean_doc_name(std::string_view name);

struct DocStateChange {
  std::optional<bool> loaded, modified, online, can_write;
  std::optional<std::uint64_t> version;
  std::optional<std::string> name;
};
// A cloud document takes a non-blank cleaned name and its extension; the
// given flags are stored; the version only ever grows.
void apply_doc_state(DocWindow& doc, const DocStateChange& change);

// The line a page's diagnostic action ("debug: " and a message) leaves on
// standard error, naming the document; nothing for any other action.
// Control characters become spaces and the message keeps 300 characters.
std::optional<std::string> page_diagnostic(std::string_view action, std::string_view doc_name);

// Exactly 32 characters of "0"-"9" and "a"-"f".
bool is_server_file_id(std::string_view id);
// The record is linked to the service file; both versions become `version`.
void link_doc(DocWindow& doc, const std::string& id, std::uint64_t version);

// The record as the page reads it, members in their declared order.
nlohmann::ordered_json describe_doc(const DocWindow& doc);

}  // namespace vb
