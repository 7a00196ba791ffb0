#include "browser_import/bookmarks_html.h"

#include <algorithm>
#include <optional>

#include "browser_import/import.h"
#include "browser_import/import_files.h"

namespace vb::browser_import {
namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// First position at or after `from` where `needle` (lower case) occurs,
// ignoring ASCII letter case; positions are those of the text itself.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size() || needle.size() > text.size() - from) return npos;
  const std::size_t last = text.size() - needle.size();
  for (std::size_t i = from; i <= last; ++i) {
    if (lower(text[i]) != needle[0]) continue;
    std::size_t k = 1;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return npos;
}

// Finds a needle at or after a position that only grows, remembering the
// last hit: a scan over the whole text costs one pass per needle, however
// many markers it meets (a needle missing from a large file stays cheap).
class Finder {
 public:
  Finder(std::string_view text, std::string_view needle, bool ignore_case)
      : text_(text), needle_(needle), ignore_case_(ignore_case) {}

  std::size_t at_or_after(std::size_t from) {
    if (!searched_ || from < from_ || (hit_ != npos && hit_ < from)) {
      hit_ = ignore_case_ ? find_ci(text_, needle_, from) : text_.find(needle_, from);
      searched_ = true;
    }
    from_ = from;
    return hit_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  bool ignore_case_;
  bool searched_ = false;
  std::size_t from_ = 0;
  std::size_t hit_ = npos;
};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(s, pos);
  s = std::move(out);
}

// The open folders, each with its whole path: a bookmark shares the path of
// its folder instead of copying the text, so a file of many nested folders
// and many links stays as small in memory as it is on disk.
class FolderStack {
 public:
  void push(const std::string& name) {
    paths_.push_back(paths_.empty() ? FolderPath(name) : paths_.back().child(name));
  }
  void pop() {
    if (!paths_.empty()) paths_.pop_back();
  }
  FolderPath current() const { return paths_.empty() ? FolderPath() : paths_.back(); }

 private:
  std::vector<FolderPath> paths_;
};

// The address inside an anchor's tag text: after the first `HREF="`, else the
// first `href="`, up to the next double quote.
std::optional<std::string_view> href_of(std::string_view tag) {
  std::size_t at = tag.find("HREF=\"");
  if (at == npos) at = tag.find("href=\"");
  if (at == npos) return std::nullopt;
  std::size_t start = at + 6;
  std::size_t end = tag.find('"', start);
  if (end == npos) return std::nullopt;
  return tag.substr(start, end - start);
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  std::string s(text);
  replace_all(s, "&amp;", "&");
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&#39;", "'");
  return s;
}

std::vector<ImportedBookmark> parse_bookmarks_html(std::string_view text) {
  std::vector<ImportedBookmark> out;
  FolderStack folders;
  Finder h3(text, "<h3", true), anchor(text, "<a ", true), dl_end(text, "</dl", true);
  Finder h3_end(text, "</h3", true), a_end(text, "</a", true), gt(text, ">", false);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at_h3 = h3.at_or_after(pos);
    std::size_t at_a = anchor.at_or_after(pos);
    std::size_t at_dl = dl_end.at_or_after(pos);
    std::size_t best = std::min({at_h3, at_a, at_dl});
    if (best == npos) break;

    if (best == at_h3) {  // <h3 ...>name</h3>
      std::size_t close_tag = gt.at_or_after(best);
      std::size_t start = close_tag == npos ? best : close_tag + 1;
      std::size_t close = h3_end.at_or_after(start);
      std::size_t end = close == npos ? start : close;
      folders.push(decode_html_entities(text.substr(start, end - start)));
      pos = end + 4;
    } else if (best == at_a) {  // <a ...>text</a>
      std::size_t close_tag = gt.at_or_after(best);
      std::string_view tag =
          close_tag == npos ? std::string_view() : text.substr(best, close_tag - best);
      std::size_t text_start = close_tag == npos ? best + 3 : close_tag + 1;
      std::size_t close = a_end.at_or_after(text_start);
      std::string_view link_text;
      if (close == npos) {
        // An anchor that is never closed has no text; the scan goes on
        // after its tag so the rest of the file still counts.
        pos = text_start;
      } else {
        link_text = text.substr(text_start, close - text_start);
        pos = close + 3;
      }
      auto href = href_of(tag);
      if (href && starts_with_http(*href)) {
        std::string title = decode_html_entities(link_text);
        if (title.empty()) title = std::string(*href);
        out.push_back({folders.current(), std::move(title), decode_html_entities(*href)});
      }
    } else {  // </dl
      folders.pop();
      pos = best + 4;
    }
  }
  return out;
}

Result<ImportData> import_bookmarks_html(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return err(text.error());
  if (!is_valid_utf8(*text)) return err("the file is not UTF-8 text");
  ImportData data;
  data.kind = "html";
  data.bookmarks = parse_bookmarks_html(*text);
  return data;
}

}  // namespace vb::browser_import
