#pragma once
// JSON reading for files and messages that must be exactly right: a duplicate
// key anywhere, invalid UTF-8 or trailing text refuses the whole document
// (nlohmann::json would silently keep the last duplicate).

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/result.h"

namespace vb {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

Result<json> parse_json_strict(std::string_view text);
Result<ordered_json> parse_ordered_json_strict(std::string_view text);

// Compact dump that never throws: invalid UTF-8 in strings is replaced.
std::string dump_json(const json& v, int indent = -1);
std::string dump_json(const ordered_json& v, int indent = -1);

}  // namespace vb
