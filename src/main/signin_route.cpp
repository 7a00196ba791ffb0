/*
 * Builds the routes that lead through sign-in and back, and notices when a signed-in session ends.
 */
#include "main/signin_route.h"

#include "common/encoding.h"

namespace vb {

std::string signin_route(std::string_view path) {
  if (path.empty() || !path.starts_with("/") || (path.size() > 1 && path.starts_with("//"))) path = "/home";
  return "/next/signin?next=" + percent_encode(path);
}

std::string start_route(const std::optional<std::string>& linked) {
  return linked ? *linked : std::string(kHomeRoute);
}

std::string signin_start_route(std::string_view route) {
  // "/next/mail" passes on "/mail"; a bare "/next" passes on nothing, which becomes "/home".
  if (route.starts_with("/next")) return signin_route(route.substr(5));
  return signin_route("/home");
}

bool SessionStateWatch::note(bool signed_in) {
  const bool was_seen = seen_.exchange(true);
  // The very first report cannot count as an ending.
  const bool was_signed_in = signed_in_.exchange(signed_in);
  return !signed_in && was_seen && was_signed_in;
}

}  // namespace vb
