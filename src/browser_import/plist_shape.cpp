/*
 * Measures the nesting and value count of a property list without building any of it.
 * check_plist_shape picks the form: BinaryList follows object references from the top object using
 * a list of pending work, and check_xml scans the tags once while keeping the open containers.
 * Both stop at the first broken rule and return its error, and success carries no data.
 */
#include "browser_import/plist_shape.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vb::browser_import {
namespace {

constexpr std::size_t kTrailer = 32;

Status too_deep() {
  return err("the property list nests more than " + std::to_string(kMaxPlistLevels) + " levels");
}
Status too_many() {
  return err("the property list holds more than " + std::to_string(kMaxPlistNodes) + " values");
}
Status malformed() { return err("the property list is malformed"); }

// Big-endian: the bytes 01 02 give 258. The caller must have checked that the range lies inside
// bytes, and a width above 8 would push the high bytes out.
std::uint64_t read_be(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The binary format: objects, then a table of their offsets, then a
// trailer naming the widths, the object count, the top object and where
// the table lies.
class BinaryList {
 public:
  explicit BinaryList(std::string_view bytes) : bytes_(bytes) {}

  Status check() {
    // Room for the 8 bytes before the first object and the trailer, without which the subtraction
    // below would wrap.
    if (bytes_.size() < 8 + kTrailer) return malformed();
    const std::size_t t = bytes_.size() - kTrailer;
    offset_width_ = static_cast<unsigned char>(bytes_[t + 6]);
    ref_width_ = static_cast<unsigned char>(bytes_[t + 7]);
    const std::uint64_t count = read_be(bytes_, t + 8, 8);
    const std::uint64_t top = read_be(bytes_, t + 16, 8);
    const std::uint64_t table = read_be(bytes_, t + 24, 8);
    if (offset_width_ < 1 || offset_width_ > 8 || ref_width_ < 1 || ref_width_ > 8) return malformed();
    if (count == 0 || top >= count || table < 8 || table > t) return malformed();
    // Dividing avoids the overflow that count * offset_width_ could have. With 100 bytes between
    // table and trailer and 2-byte offsets, up to 50 objects fit.
    if (count > (t - table) / offset_width_) return malformed();
    count_ = count;
    table_ = static_cast<std::size_t>(table);

    // (object, level of the container that holds it)
    std::vector<std::pair<std::uint64_t, int>> todo = {{top, 0}};
    // Counts the top object, then every reference as it is queued. An object referenced twice
    // counts twice and is walked twice.
    std::size_t seen = 1;
    while (!todo.empty()) {
      const auto [object, level] = todo.back();
      todo.pop_back();
      std::size_t at = 0;
      if (auto st = offset_of(object, at); !st) return st;
      const unsigned char marker = static_cast<unsigned char>(bytes_[at]);
      const unsigned kind = marker >> 4;
      // Arrays, the two kinds of set, and dictionaries (keys, then values).
      if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) continue;
      // Also what ends a container that refers back to itself, since each round goes one level
      // deeper.
      if (level + 1 > kMaxPlistLevels) return too_deep();
      std::uint64_t items = marker & 0x0F;
      std::size_t refs = at + 1;
      // The low four bits hold counts up to 14; 15 means that an integer object with the real
      // count follows. For AF 11 01 00 the width is 2, the count is 256, and refs moves 3 bytes on
      // to the first reference.
      if (items == 0x0F) {
        if (refs >= table_) return malformed();
        const unsigned char int_marker = static_cast<unsigned char>(bytes_[refs]);
        if ((int_marker >> 4) != 0x1 || (int_marker & 0x0F) > 3) return malformed();
        const std::size_t width = std::size_t{1} << (int_marker & 0x0F);
        if (width > table_ - refs - 1) return malformed();
        items = read_be(bytes_, refs + 1, width);
        refs += 1 + width;
      }
      // A dictionary stores a key and a value reference per item, so D2 has 4 references. The
      // check comes before the doubling so that it cannot overflow.
      if (kind == 0xD) {
        if (items > (table_ - refs) / 2) return malformed();
        items *= 2;
      }
      // refs never passes table_ here, so the subtraction cannot wrap, and every reference read
      // below lies before the offset table.
      if (items > (table_ - refs) / ref_width_) return malformed();
      if (items > kMaxPlistNodes - seen) return too_many();
      seen += static_cast<std::size_t>(items);
      for (std::uint64_t i = 0; i < items; ++i) {
        const std::uint64_t child =
            read_be(bytes_, refs + static_cast<std::size_t>(i) * ref_width_, ref_width_);
        // offset_of relies on this: it indexes the table without checking the object number.
        if (child >= count_) return malformed();
        todo.push_back({child, level + 1});
      }
    }
    return {};
  }

 private:
  // Needs object < count_. A successful result lies after the first 8 bytes and before the table,
  // so the marker at that place can be read.
  Status offset_of(std::uint64_t object, std::size_t& at) const {
    const std::uint64_t offset =
        read_be(bytes_, table_ + static_cast<std::size_t>(object) * offset_width_, offset_width_);
    if (offset < 8 || offset >= table_) return malformed();
    at = static_cast<std::size_t>(offset);
    return {};
  }

  std::string_view bytes_;
  std::size_t offset_width_ = 0, ref_width_ = 0, table_ = 0;
  std::uint64_t count_ = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The XML form: every element is a value, "array" and "dict" hold others.
// Comments, processing instructions, the document type and character data
// are skipped as XML skips them.
Status check_xml(std::string_view text) {
  // The names are views into text, kept so that each closing tag can be matched with the container
  // it ends.
  std::vector<std::string_view> open;  // the open containers, innermost last
  std::size_t values = 0;
  std::size_t pos = 0;
  auto skip_to = [&](std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
  };
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    const std::string_view rest = text.substr(pos);
    // Zero stands for an ordinary tag; a successful skip always ends past zero. The longer
    // prefixes are tested first because "<!" also matches comments and CDATA.
    std::size_t next = 0;
    if (rest.substr(0, 4) == "<!--")
      next = skip_to(pos + 4, "-->");
    else if (rest.substr(0, 9) == "<![CDATA[")
      next = skip_to(pos + 9, "]]>");
    else if (rest.substr(0, 2) == "<?")
      next = skip_to(pos + 2, "?>");
    else if (rest.substr(0, 2) == "<!")
      next = skip_to(pos + 2, ">");
    if (next == std::string_view::npos) return malformed();
    if (next != 0) {
      pos = next;
      continue;
    }
    const std::size_t end = text.find('>', pos);
    if (end == std::string_view::npos) return malformed();
    const bool closing = rest.size() > 1 && rest[1] == '/';
    // The name ends at a space, a slash or the tag's end, so attributes and a self-closing slash
    // are left out: <dict/> gives "dict".
    std::size_t name_end = pos + (closing ? 2 : 1);
    while (name_end < end && !is_space(text[name_end]) && text[name_end] != '/') ++name_end;
    const std::string_view name = text.substr(pos + (closing ? 2 : 1), name_end - pos - (closing ? 2 : 1));
    const bool container = name == "array" || name == "dict";
    if (closing) {
      if (container) {
        if (open.empty() || open.back() != name) return malformed();
        open.pop_back();
      }
    } else {
      // Every opening tag counts, including "key" and the outer "plist" element.
      if (++values > kMaxPlistNodes) return too_many();
      if (container) {
        if (open.size() + 1 > static_cast<std::size_t>(kMaxPlistLevels)) return too_deep();
        // A self-closing container has no closing tag to pop it, so it is checked for depth but
        // not pushed.
        if (text[end - 1] != '/') open.push_back(name);
      }
    }
    pos = end + 1;
  }
  return {};
}

}  // namespace

Status check_plist_shape(std::string_view bytes) {
  // The message spells out the limit, so it has to change along with kMaxPlistBytes.
  if (bytes.size() > kMaxPlistBytes) return err("the property list is larger than 16 MiB");
  if (bytes.substr(0, 6) == "bplist") return BinaryList(bytes).check();
  return check_xml(bytes);
}

}  // namespace vb::browser_import
