#include "platform/page_message.h"

#include <glib.h>

#include "platform/json_strict.h"

namespace vb::ipc {

std::optional<PageMessage> parse_page_message(std::string_view text) {
  const auto cut = text.find('\n');
  if (cut == std::string_view::npos) return std::nullopt;
  auto parsed = parse_json_strict(text.substr(cut + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& msg = *parsed;
  auto id = msg.find("id");
  auto cmd = msg.find("cmd");
  if (id == msg.end() || cmd == msg.end() || !cmd->is_string()) return std::nullopt;

  PageMessage out;
  out.href = std::string(text.substr(0, cut));
  out.id = *id;
  out.command = cmd->get<std::string>();
  out.payload = nlohmann::json::object();
  if (auto it = msg.find("headers"); it != msg.end() && it->is_object()) {
    for (auto& [k, v] : it->items()) {
      if (!v.is_string()) continue;
      std::string name = k;
      for (auto& c : name) c = g_ascii_tolower(c);
      out.headers[name] = v.get<std::string>();
    }
  }
  if (auto it = msg.find("bytes"); it != msg.end() && it->is_string()) {
    gsize length = 0;
    guchar* data = g_base64_decode(it->get_ref<const std::string&>().c_str(), &length);
    out.payload = Bytes(data, data + length);
    g_free(data);
  } else if (auto a = msg.find("args"); a != msg.end()) {
    out.payload = *a;
  }
  return out;
}

}  // namespace vb::ipc
