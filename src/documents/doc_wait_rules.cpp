/*
 * Pure rules and text builders for the page shown while a document waits for its editor: which
 * route a document takes, the scripts handed to the pages, the retry delay and which addresses a
 * document view may go to. Nothing here keeps state; callers pass in what is needed, including the
 * checks, as functions that may be unset.
 */
#include "documents/doc_wait_rules.h"

#include "common/build_config.h"
#include "platform/json_strict.h"
#include "platform/own_pages.h"
#include "platform/url.h"

namespace vb {
namespace {

// The search goes on behind the inserted text, so a replacement containing the pattern does not
// loop: "a" to "aa" turns "aba" into "aabaa". The pattern must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string_view route_word(DocRoute route) {
  switch (route) {
    case DocRoute::Local:
      return "local";
    case DocRoute::Wait:
    case DocRoute::Ask:
      return "wait";
    case DocRoute::Server:
      break;
  }
  return "server";
}

// A cloud document goes to the server whatever the engine answers, and so does an answer that is
// not one of the three known words.
DocRoute choose_route(const DocTarget& target, std::string_view engine_answer) {
  if (is_cloud_target(target)) return DocRoute::Server;
  if (engine_answer == "local") return DocRoute::Local;
  if (engine_answer == "wait") return DocRoute::Wait;
  if (engine_answer == "ask") return DocRoute::Ask;
  return DocRoute::Server;
}

std::string local_doc_page_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/desktop/doc";
}

std::string docwait_script(std::string_view name, bool local, std::string_view route,
                           std::string_view local_url) {
  nlohmann::ordered_json data;
  data["name"] = std::string(name);
  data["local"] = local;
  data["route"] = std::string(route);
  data["local_url"] = std::string(local_url);
  // "</script>" or U+2028 inside a name cannot end the script: the text is
  // run as an init script, never parsed as HTML.
  return "window.__VELBORA_DOCWAIT__=" + dump_json(data) + ";";
}

std::string engine_page_call(const nlohmann::json& message) {
  // On a page that has not defined the function, the guard makes the call do nothing.
  return "window.__vbEngine&&window.__vbEngine(" + dump_json(message) + ");";
}

nlohmann::json offline_message(bool pack_installed, unsigned retry_s) {
  return {{"pack", pack_installed}, {"retry_s", retry_s}, {"route", "offline"}};
}

unsigned next_backoff(unsigned seconds) {
  // Compares with half the cap before doubling, so the product can neither overflow nor pass the
  // cap. Were the cap 60, 20 would give 40, and 30 or more would give 60.
  return seconds >= kMaxBackoffSeconds / 2 ? kMaxBackoffSeconds : seconds * 2;
}

std::string fill_doc_host_script(std::string text, std::string_view handle, std::uint16_t port,
                                 std::string_view assistant_script) {
  // The assistant goes in first: its own text never gets the other values.
  replace_all(text, "/*__ASSISTANT__*/", "\x01");
  replace_all(text, "__HANDLE__", handle);
  replace_all(text, "__PLATFORM__", "linux");
  replace_all(text, "__LOCAL_ORIGIN__", "http://127.0.0.1:" + std::to_string(port));
  replace_all(text, "__SERVICE_ORIGIN__", build::kServiceOrigin);
  // The marker byte held the place until now, so a "__HANDLE__" inside the assistant's text stays
  // as written. The template and the other values must not contain that byte.
  replace_all(text, "\x01", assistant_script);
  return text;
}

bool is_local_file_target(const DocTarget& target,
                          const std::function<bool(std::string_view)>& is_offline_copy) {
  const auto* local = std::get_if<LocalTarget>(&target);
  return local && !(is_offline_copy && is_offline_copy(local->path));
}

bool doc_nav_allowed(const std::string& url, const DocNavInputs& in) {
  if (in.is_local_host_url && in.is_local_host_url(url)) return true;
  // Without a classifier everything but local host addresses is refused. Even "about" and "blob"
  // addresses must first be classed as internal.
  if (!in.classify || in.classify(url) != NavKind::Internal) return false;
  if (in.is_app_origin && in.is_app_origin(url)) return true;
  auto parsed = url::parse(url);
  if (!parsed) return false;
  if (parsed->scheme == "about" || parsed->scheme == "blob") return true;
  return platform::is_own_page_url(url) && parsed->pathname() == "/docwait.html";
}

}  // namespace vb
