#pragma once
// The display-free half of the document window and its wait: the route a
// document takes, the wait page's data and messages, the probe back-off,
// the document-window script's placeholders, and which addresses a document
// view may load. Safe on any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "documents/doc_record.h"

namespace vb {

enum class DocRoute { Server, Local, Wait, Ask };

// "server", "local" or "wait" (asking is waiting, as the page sees it).
std::string_view route_word(DocRoute route);
// Cloud documents always go to the service; the rest follow the engine's
// answer ("local", "wait", "ask"; anything else is the service).
DocRoute choose_route(const DocTarget& target, std::string_view engine_answer);

// "http://127.0.0.1:{port}/desktop/doc".
std::string local_doc_page_url(std::uint16_t port);

// "window.__VELBORA_DOCWAIT__={name,local,route,local_url};"
std::string docwait_script(std::string_view name, bool local, std::string_view route,
                           std::string_view local_url);

// "window.__vbEngine&&window.__vbEngine({...});"
std::string engine_page_call(const nlohmann::json& message);
inline constexpr std::string_view kServerRouteCall =
    R"(window.__vbEngine&&window.__vbEngine({"route":"server"});)";
nlohmann::json offline_message(bool pack_installed, unsigned retry_s);

inline constexpr unsigned kFirstBackoffSeconds = 2;
inline constexpr unsigned kMaxBackoffSeconds = 30;
unsigned next_backoff(unsigned seconds);

// The document-window script with its placeholders filled.
std::string fill_doc_host_script(std::string text, std::string_view handle, std::uint16_t port,
                                 std::string_view assistant_script);

// A file on this computer that is not an offline copy.
bool is_local_file_target(const DocTarget& target,
                          const std::function<bool(std::string_view)>& is_offline_copy);

// How the program's navigation policy sees an address.
enum class NavKind { Internal, External, Block };

struct DocNavInputs {
  std::function<bool(const std::string&)> is_local_host_url;
  std::function<NavKind(const std::string&)> classify;
  std::function<bool(const std::string&)> is_app_origin;
};
// The local host, the service's origin, about: and blob: addresses and the
// program's own wait page; nothing else.
bool doc_nav_allowed(const std::string& url, const DocNavInputs& in);

}  // namespace vb
