/*
 * Walks an HTML text from one '<' to the next and returns the contents of its inline scripts,
 * delimited as an HTML parser would. At a script tag, the attributes are read to find the tag's
 * end and a possible src, then the closing tag is searched, and the text in between is copied with
 * its newlines normalised. Comments and the contents of style, textarea and title are jumped over,
 * because a script tag in them is plain text. The helpers pass positions in the one string, with
 * npos for something that does not end.
 */
#include "inline_scripts.h"

#include <cstddef>

namespace vb::embed {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The word must be in lower case, since only s is folded, and at must not pass the end of s, or
// the unsigned subtraction wraps.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(s[at + i]) != word[i]) return false;
  }
  return true;
}

// True when a tag name ends right after `at` (so "<scripts" is not "<script").
bool name_ends(std::string_view s, std::size_t at) {
  return at >= s.size() || is_space(s[at]) || s[at] == '>' || s[at] == '/';
}

// Position of "</name" closing the raw text that starts at `from`, or npos.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find('<', from); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (i + 1 < html.size() && html[i + 1] == '/' && starts_with_ci(html, i + 2, name) &&
        name_ends(html, i + 2 + name.size())) {
      return i;
    }
  }
  return std::string_view::npos;
}

struct Tag {
  std::size_t end = std::string_view::npos;  // position after '>'
  bool has_src = false;
};

// Reads the attributes of a start tag whose name ends at `at`.
Tag read_tag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = at;
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    std::size_t name_begin = i;
    // The first character of a name may be "=" (the parser takes it as part
    // of the name), so the scan starts one character in.
    ++i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    std::string name;
    for (std::size_t k = name_begin; k < i; ++k) name += lower(html[k]);
    if (name == "src") tag.has_src = true;
    // A separate position, so that without an "=" the next attribute is read from i, right after
    // this name.
    std::size_t j = i;
    while (j < html.size() && is_space(html[j])) ++j;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && is_space(html[j])) ++j;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        // A quoted value is jumped over whole, so the '>' in data-x="a>b" does not end the tag.
        std::size_t close = html.find(html[j], j + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
      } else {
        while (j < html.size() && !is_space(html[j]) && html[j] != '>') ++j;
        i = j;
      }
    }
  }
  return tag;  // unterminated: no element
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // HTML parsing turns CR LF and a lone CR into LF before a script's text exists, so a hash over
    // the raw bytes would not match the browser's: "a\r\nb\rc" becomes "a\nb\nc".
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  static constexpr std::string_view kRawText[] = {"style", "textarea", "title"};
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    if (starts_with_ci(html, i + 1, "script") && name_ends(html, i + 7)) {
      Tag tag = read_tag(html, i + 7);
      if (tag.end == std::string_view::npos) break;
      std::size_t close = find_end_tag(html, tag.end, "script");
      // A script without an end tag runs to the end of the text.
      std::size_t text_end = close == std::string_view::npos ? html.size() : close;
      if (!tag.has_src) scripts.push_back(normalize_newlines(html.substr(tag.end, text_end - tag.end)));
      i = text_end;
      continue;
    }
    bool skipped = false;
    for (auto name : kRawText) {
      if (starts_with_ci(html, i + 1, name) && name_ends(html, i + 1 + name.size())) {
        Tag tag = read_tag(html, i + 1 + name.size());
        // An unfinished tag or element takes in the rest of the text, so no script can follow.
        if (tag.end == std::string_view::npos) return scripts;
        std::size_t close = find_end_tag(html, tag.end, name);
        if (close == std::string_view::npos) return scripts;
        i = close + 1;
        skipped = true;
        break;
      }
    }
    if (!skipped) ++i;
  }
  return scripts;
}

}  // namespace vb::embed
