#include "offline/service_session.h"

#include <chrono>
#include <memory>

#include "common/build_config.h"
#include "common/cookies.h"
#include "common/session_cookies.h"
#include "platform/threads.h"
#include "platform/url.h"

namespace vb::offline {
namespace {

// As long as the cookie helpers wait for a store: a store that never
// answers counts as holding no session.
constexpr auto kStoreDeadline = std::chrono::seconds(10);

void start_share(platform::App& app, const std::string& label, std::function<void(bool)> done) {
  vb::share_session_cookies(app.web_view("main"), app.web_view(label), std::move(done));
}

}  // namespace

std::optional<std::string> service_cookie_header(platform::App& app) {
  auto origin = url::parse(build::kServiceOrigin);
  if (!origin || !origin->host) return std::nullopt;
  return vb::service_cookie_header(cookies_for_url(app, origin->host_port()));
}

bool share_session_cookies(platform::App& app, const std::string& label) {
  if (platform::is_main_thread()) {
    // The stores answer through the main loop: run it here until they do.
    // The answer lands in shared state, so a late one finds it alive.
    struct Slot {
      std::optional<bool> answer;
    };
    auto slot = std::make_shared<Slot>();
    start_share(app, label, [slot](bool signed_in) { slot->answer = signed_in; });
    const auto limit = std::chrono::steady_clock::now() + kStoreDeadline;
    while (!slot->answer && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
    return slot->answer.value_or(false);
  }
  platform::OneShot<bool> channel;
  platform::run_on_main([&app, label, channel] { start_share(app, label, [channel](bool v) { channel.send(v); }); });
  return channel.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kStoreDeadline)).value_or(false);
}

}  // namespace vb::offline
