/*
 * Reads back what the test desktop's notification server logged and plays the user's side over
 * D-Bus. Nothing is kept between calls: every look at the log starts again from its first line,
 * and the actions all go out through control_call.
 */
#include "support/notifications.h"

#include <cstdlib>
#include <fstream>

#include "support/dbus_call.h"
#include "support/main_loop_wait.h"

namespace vb::test {

namespace {
constexpr const char* kControlName = "org.velbora.TestDesktop";
constexpr const char* kControlPath = "/org/velbora/TestDesktop";

vb::Status control_call(const char* method, GVariant* params) {
  auto reply = dbus_call(kControlName, kControlPath, kControlName, method, params);
  if (!reply) return vb::err(reply.error());
  return {};
}
}  // namespace

std::vector<nlohmann::json> notifications_shown() {
  std::vector<nlohmann::json> out;
  const char* path = std::getenv("VB_TEST_NOTIFY_LOG");
  // Without the variable the list is empty, just as for a log with no entries yet.
  if (!path) return out;
  std::ifstream in(path);
  std::string line;
  // A line is written whole by the server; a partial last line is skipped
  // and read again on the next call.
  while (std::getline(in, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) out.push_back(std::move(value));
  }
  return out;
}

std::optional<nlohmann::json> wait_for_notification(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout) {
  std::optional<nlohmann::json> found;
  wait_until(
      [&] {
        // Entries from before the wait can match too, and the oldest match wins, so a test that
        // wants a newer one must tell it apart in `match`.
        for (auto& n : notifications_shown()) {
          if (match(n)) {
            found = std::move(n);
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

vb::Status click_notification(std::uint32_t id, const std::string& key) {
  return control_call("InvokeAction", g_variant_new("(us)", id, key.c_str()));
}

vb::Status close_notification(std::uint32_t id, std::uint32_t reason) {
  return control_call("CloseNotification", g_variant_new("(uu)", id, reason));
}

vb::Status set_notification_capabilities(const std::vector<std::string>& caps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& c : caps) g_variant_builder_add(&b, "s", c.c_str());
  // g_variant_new ends the builder and takes its contents, so no clear is needed.
  return control_call("SetCapabilities", g_variant_new("(as)", &b));
}

}  // namespace vb::test
