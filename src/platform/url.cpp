// The URL parser's state machine and the URL serializer.

#include "platform/url.h"

#include <string>

#include "platform/url_internal.h"

namespace vb::url {
namespace {

using detail::EncodeSet;
using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::percent_encode_append;

// A state that does not want the current character names the next state and does --p_, so that
// after the loop's increase the next state sees the same character again.
enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
  kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost,
  kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

// Lies outside the 0 to 255 that at() returns for input bytes. States receive it as a last
// character, which makes them flush what they have collected.
constexpr int kEof = -1;

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// "C:", "C:/x" and "C|?q" qualify, but "C:x" does not, because the letter pair has to be the whole
// segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

// Encoded dots count in either letter case, so "a/%2E%2e/b" is resolved like "a/../b".
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") ||
         iequals_ascii(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// Input preparation: outer C0 controls and spaces go, tabs and newlines
// anywhere go, and ill-formed UTF-8 becomes U+FFFD.
std::string prepare_input(std::string_view input) {
  // The comparisons below go through unsigned char, since bytes from 0x80 up can be negative as
  // plain char and would be trimmed as if they were spaces.
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  return detail::to_well_formed_utf8(out);
}

// Good for one input: run() feeds it to step(), and url() holds a usable result only if run()
// returned true. base may be null; only the pointer is kept, so the base must outlive the parser.
// Work is done on bytes, so a multi-byte character passes through in several steps.
class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  bool run();
  Url& url() { return url_; }

 private:
  // Without the unsigned cast a byte 0xFF could come out as -1 and be taken for kEof.
  int at(size_t k) const { return k < in_.size() ? static_cast<unsigned char>(in_[k]) : kEof; }
  // The text after the current character. The bounds test matters at the end of the input, where
  // substr would throw.
  std::string_view remaining() const {
    return size_t(p_ + 1) < in_.size() ? std::string_view(in_).substr(p_ + 1) : std::string_view();
  }
  std::string_view from_pointer() const {
    return size_t(p_) < in_.size() ? std::string_view(in_).substr(p_) : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // One run of the state machine for code point c; false on failure.
  bool step(int c);

  std::string in_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  // Collects one piece at a time, such as a host or a path segment, and is empty when the next
  // state begins. Two exceptions hand text on: kSchemeStart leaves the scheme's first letter and
  // kFileHost leaves a drive letter.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // Set between '[' and ']', where a colon belongs to an IPv6 address and does not start a port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Signed so that "decrease the pointer by one" before the first code
  // point, followed by the loop's increase, lands on 0.
  std::ptrdiff_t p_ = 0;
};

bool Parser::run() {
  // Goes one past the last byte, so even an empty input gets a step with kEof.
  for (p_ = 0;; ++p_) {
    int c = at(size_t(p_));
    if (!step(c)) return false;
    // Tested after the step because the step may have moved p_ back. At the end of a 5-byte input,
    // --p_ gives 4, the loop goes on, and the next state gets kEof at 5 again.
    if (p_ >= std::ptrdiff_t(in_.size())) break;
  }
  return true;
}

bool Parser::step(int c) {
  switch (state_) {
    case State::kSchemeStart:
      if (c != kEof && is_ascii_alpha(c)) {
        buffer_.push_back(ascii_lower(char(c)));
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        --p_;
      }
      return true;

    case State::kScheme:
      if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
        buffer_.push_back(ascii_lower(char(c)));
      } else if (c == ':') {
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        // Tested before the other special schemes, because file URLs have states of their own for
        // drive letters and hosts.
        if (url_.scheme == "file") {
          state_ = State::kFile;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::kPathOrAuthority;
          ++p_;
        } else {
          // No slash after the colon, as in "mailto:a": the rest is kept as one string and not
          // split into segments.
          url_.has_opaque_path = true;
          url_.opaque_path.clear();
          state_ = State::kOpaquePath;
        }
      } else {
        // What was collected is no scheme, as the '/' in "a/b" shows, so the whole input is read
        // again from its first byte as a relative reference.
        buffer_.clear();
        url_.scheme.clear();
        state_ = State::kNoScheme;
        p_ = -1;
      }
      return true;

    case State::kNoScheme:
      // A relative reference needs a base, and a base with an opaque path accepts nothing but a
      // fragment.
      if (!base_ || (base_->has_opaque_path && c != '#')) return false;
      if (base_->has_opaque_path && c == '#') {
        url_.scheme = base_->scheme;
        url_.has_opaque_path = true;
        url_.opaque_path = base_->opaque_path;
        url_.query = base_->query;
        url_.fragment = std::string();
        state_ = State::kFragment;
      } else if (base_->scheme != "file") {
        state_ = State::kRelative;
        --p_;
      } else {
        state_ = State::kFile;
        --p_;
      }
      return true;

    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::kRelative;
        --p_;
      }
      return true;

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --p_;
      }
      return true;

    case State::kRelative:
      // Must come first, because special() reads url_.scheme and the test for a backslash depends
      // on it.
      url_.scheme = base_->scheme;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::kRelativeSlash;
      } else {
        // Starts as a copy of the base and is then cut back: "?q" keeps the path, "#f" keeps the
        // query too, and an empty reference keeps everything but the fragment.
        copy_authority_from_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query.reset();
          // The last segment of the base gives way to the reference: "c" against /a/b becomes
          // /a/c.
          shorten_path(url_);
          state_ = State::kPath;
          --p_;
        }
      }
      return true;

    case State::kRelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        // One leading slash keeps the base's authority but not its path or query, so "/x" replaces
        // both.
        copy_authority_from_base();
        state_ = State::kPath;
        --p_;
      }
      return true;

    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      // Missing slashes are tolerated. For "http:/host" and "http:host" the pointer steps back,
      // and the next state skips however many slashes there are.
      if (c == '/' && remaining().starts_with('/')) ++p_;
      else --p_;
      return true;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --p_;
      }
      return true;

    case State::kAuthority:
      if (c == '@') {
        // A second '@' shows that the first one belonged to the credentials: "a@b@h" gives the
        // username a%40b and the host h.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          // Only the first colon separates. In "u:p:q" the user is u, and the second colon becomes
          // part of the password. The flag outlives this loop, so text after a later '@' still
          // goes to the password.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          percent_encode_append(password_token_seen_ ? url_.password : url_.username,
                                std::string_view(&b, 1), EncodeSet::kUserinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return false;
        // Goes back to the start of the text after the last '@', which kHost then reads as the
        // host. With "host:80" in the buffer, p_ drops by 7 + 1 and the loop adds 1, which lands
        // on the 'h'.
        p_ -= std::ptrdiff_t(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::kHost;
      } else {
        buffer_.push_back(char(c));
      }
      return true;

    case State::kHost:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return false;
        auto host = detail::parse_host(buffer_, !special());
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::kPort;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --p_;
        if (special() && buffer_.empty()) return false;
        auto host = detail::parse_host(buffer_, !special());
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::kPathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(char(c));
      }
      return true;

    case State::kPort:
      if (c != kEof && is_ascii_digit(c)) {
        buffer_.push_back(char(c));
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
          unsigned long port = 0;
          for (char d : buffer_) {
            port = port * 10 + unsigned(d - '0');
            // Tested after each digit, so a long run of digits fails before the number can
            // overflow. Leading zeros do no harm: "0080" is 80.
            if (port > 65535) return false;
          }
          auto def = default_port(url_.scheme);
          if (def && *def == port) url_.port.reset();
          else url_.port = std::uint16_t(port);
          buffer_.clear();
        }
        state_ = State::kPathStart;
        --p_;
      } else {
        return false;
      }
      return true;

    case State::kFile:
      url_.scheme = "file";
      url_.host = std::string();
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query.reset();
          if (!starts_with_windows_drive_letter(from_pointer())) shorten_path(url_);
          else url_.path.clear();
          state_ = State::kPath;
          --p_;
        }
      } else {
        state_ = State::kPath;
        --p_;
      }
      return true;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
              is_normalized_windows_drive_letter(base_->path[0]))
            url_.path.push_back(base_->path[0]);
        }
        state_ = State::kPath;
        --p_;
      }
      return true;

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // Kept in the buffer: it becomes the path's first segment.
          state_ = State::kPath;
        } else if (buffer_.empty()) {
          url_.host = std::string();
          state_ = State::kPathStart;
        } else {
          auto host = detail::parse_host(buffer_, !special());
          if (!host) return false;
          if (*host == "localhost") host->clear();
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buffer_.push_back(char(c));
      }
      return true;

    case State::kPathStart:
      if (special()) {
        state_ = State::kPath;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        url_.query = std::string();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::kFragment;
      } else if (c != kEof) {
        state_ = State::kPath;
        if (c != '/') --p_;
      }
      return true;

    case State::kPath: {
      bool slash = c == '/' || (special() && c == '\\');
      if (c == kEof || slash || c == '?' || c == '#') {
        if (is_double_dot_segment(buffer_)) {
          shorten_path(url_);
          // A path that ends in ".." names a directory: "/a/b/.." becomes /a/ through this empty
          // segment. When a slash follows, the next segment supplies the ending.
          if (!slash) url_.path.emplace_back();
        } else if (is_single_dot_segment(buffer_) && !slash) {
          // Likewise "/a/." becomes /a/, whereas the dot in "/a/./b" adds nothing.
          url_.path.emplace_back();
        } else if (!is_single_dot_segment(buffer_)) {
          // "C|" is rewritten to "C:" only as the first segment of a file path; further down it is
          // ordinary text.
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          url_.path.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') {
          url_.query = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::kFragment;
        }
      } else {
        char b = char(c);
        percent_encode_append(buffer_, std::string_view(&b, 1), EncodeSet::kPath);
      }
      return true;
    }

    case State::kOpaquePath:
      if (c == '?') {
        url_.query = std::string();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::kFragment;
      } else if (c != kEof) {
        char b = char(c);
        percent_encode_append(url_.opaque_path, std::string_view(&b, 1), EncodeSet::kC0Control);
      }
      return true;

    case State::kQuery:
      if (c == '#' || c == kEof) {
        // Encoded in one go when the query ends. The states that lead here set url_.query first,
        // so the dereference finds a value; the same holds for the fragment in kFragment.
        percent_encode_append(*url_.query, buffer_,
                              special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        buffer_.clear();
        if (c == '#') {
          url_.fragment = std::string();
          state_ = State::kFragment;
        }
      } else {
        buffer_.push_back(char(c));
      }
      return true;

    case State::kFragment:
      if (c != kEof) {
        char b = char(c);
        percent_encode_append(*url_.fragment, std::string_view(&b, 1), EncodeSet::kFragment);
      }
      return true;
  }
  return false;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

// Each segment gets a slash in front, so an empty last segment gives a trailing one: "a" and ""
// read /a/.
std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// Empty for a bare "?" as well, although href() keeps that question mark.
std::string Url::search() const {
  if (!query || query->empty()) return {};
  return "?" + *query;
}

// parse() leaves the port unset when it is the scheme's default, so a default port does not show
// up here.
std::string Url::host_port() const {
  if (!host) return {};
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += host_port();
  }
  // "/." keeps a path that starts with an empty segment from reading as an
  // authority on the next parse.
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  out += pathname();
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner.ok() && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
    return scheme + "://" + host_port();
  return "null";
}

// The parser works on a cleaned copy, so input and base are needed only during this call. On
// failure the partly filled URL is dropped.
Result<Url> parse(std::string_view input, const Url* base) {
  Parser parser(prepare_input(input), base);
  if (!parser.run()) return err("invalid url");
  return std::move(parser.url());
}

// file has no default port and gives nullopt, just like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace vb::url
