#pragma once
// Texts of desktop notifications: they come from other people's messages, so
// control characters go and the lengths the notification server sees are
// bounded in characters (not bytes).

#include <cstddef>
#include <string>
#include <string_view>

namespace vb {

inline constexpr std::size_t kNotificationTitleChars = 120;
inline constexpr std::size_t kNotificationBodyChars = 400;

// Drops U+0000..U+001F except the line feed, and U+007F..U+009F. Invalid
// UTF-8 bytes become U+FFFD.
std::string sanitize_notification_text(std::string_view text);

// The cleaned text cut to `n` characters; a cut text ends with "…" and has
// exactly `n` characters.
std::string truncate_chars(std::string_view text, std::size_t n);

// "&", "<" and ">" as entities, for servers that read the body as markup.
std::string escape_body_markup(std::string_view text);

}  // namespace vb
