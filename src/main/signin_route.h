#pragma once
// The service's sign-in page as a route of the main window, carrying where
// to go afterwards, and the watch that notices a session ending.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

inline constexpr std::string_view kHomeRoute = "/next/home";

// "/next/signin?next=" and the percent-encoded path; a path that is empty,
// relative or begins with "//" is replaced by "/home".
std::string signin_route(std::string_view path);

// The main window's first route: the route of the last link candidate that
// resolves, else "/next/home".
std::string start_route(const std::optional<std::string>& linked);

// The start route when no signed-in session is known: the sign-in route for
// the route without its "/next" (or for "/home" when it has none).
std::string signin_start_route(std::string_view route);

// Remembers the last reported sign-in state. Safe from any thread.
class SessionStateWatch {
 public:
  // True only when this report says signed out and the one before said
  // signed in: the moment the main window goes back to the sign-in page.
  bool note(bool signed_in);

 private:
  std::atomic<bool> seen_{false};
  std::atomic<bool> signed_in_{false};
};

}  // namespace vb
