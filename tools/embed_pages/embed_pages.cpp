// Build-time tool: turns the program's page folder into constant C++ data
// (Brotli-compressed files, script hashes and a collision-free index), and
// the window icon PNG into raw RGBA pixels.
//
//   vb_embed_pages pages <folder> <out.cpp> <function name> <service origin>
//   vb_embed_pages icon <file.png> <out.cpp>

#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "inline_scripts.h"
#include "main/app_config_pages.h"

namespace fs = std::filesystem;

namespace {

// Thrown for the failures the tool detects itself and caught in main(), which prints the text. It
// does not derive from std::exception, so it needs a catch clause of its own.
struct Failure {
  std::string text;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string()};
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators stop at a read error just as they do at the end of the file, so the stream state
  // has to tell a full read from a broken one.
  if (in.bad()) throw Failure{"cannot read " + path.string()};
  return data;
}

// Writes beside the target and renames, so an interrupted build never
// leaves a half-written source for the compiler.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the test, so that a full disk shows up here; the end of the block then closes
    // the stream before the rename.
    out.flush();
    if (!out) throw Failure{"cannot write " + tmp.string()};
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) throw Failure{"cannot write " + path.string() + ": " + ec.message()};
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix;
}

// Gives a source expression as a Content-Security-Policy takes it, single quotes included. The
// 32-byte SHA-256 digest in standard Base64 is 44 characters, and the buffer has one more for the
// final zero.
std::string csp_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string compress(const std::string& data, bool text) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  // Brotli reports 0 when the bound does not fit in size_t. The substitute may be too small, and
  // then the call below fails and throws.
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw Failure{"compression failed"};
  }
  out.resize(size);
  return out;
}

// A C++ string literal; octal escapes, because a hex escape would swallow
// the hexadecimal digits that follow it.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // Three digits every time, since an octal escape ends after three: a newline followed by "1"
      // becomes \0121 and still reads as two characters.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void bytes_array(std::ostringstream& out, const std::string& name, std::string_view bytes) {
  out << "constexpr unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    // The inner cast keeps bytes above 127 from turning negative; the outer one makes the stream
    // print a number, not a character.
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "\n};\n";
}

struct Page {
  std::string path;  // "/a/b.html"
  std::string compressed;
  std::size_t size = 0;
  std::vector<std::string> inline_hashes;
  std::string file_hash;  // scripts only
};

// Pages and scripts name the service by this mark; the build's own origin
// takes its place before anything is hashed, so the policy's hashes are
// those of what is served.
constexpr std::string_view kOriginMark = "@SERVICE_ORIGIN@";

// The origin lands inside script string literals: only a plain scheme, host
// and port may.
void check_origin(const std::string& origin) {
  std::string_view rest = origin;
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  else
    throw Failure{"the service origin must start with https:// or http://: " + origin};
  // all_of() is true for an empty range, so a missing host is tested separately. A slash is not in
  // the set, which rules out even a trailing one.
  const bool plain = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':';
  });
  if (!plain) throw Failure{"the service origin may hold only a host and a port: " + origin};
}

std::string with_origin(std::string text, const std::string& origin) {
  for (std::size_t at = 0; (at = text.find(kOriginMark, at)) != std::string::npos; at += origin.size())
    text.replace(at, kOriginMark.size(), origin);
  return text;
}

// Every regular file below the folder, ordered by path. Hidden entries
// (editor and version-control leftovers) are not pages.
std::vector<Page> collect(const fs::path& root, const std::string& origin) {
  std::vector<Page> pages;
  // A missing folder counts as one without pages, and generate_pages() then still writes its
  // function, returning an empty set.
  if (!fs::exists(root)) return pages;
  if (!fs::is_directory(root)) throw Failure{root.string() + " is not a folder"};
  auto it = fs::recursive_directory_iterator(root);
  for (; it != fs::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      // Without this the iterator would go down into a hidden folder and pick up its files;
      // continue skips only the folder entry itself.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    Page page;
    page.path = "/" + fs::relative(it->path(), root).generic_string();
    const bool html = ends_with(page.path, ".html");
    const bool script = ends_with(page.path, ".js");
    // The mark is replaced in .html and .js files alone; other files are embedded byte for byte.
    // Size and hashes below are taken from this data.
    const std::string data =
        html || script ? with_origin(read_file(it->path()), origin) : read_file(it->path());
    const bool text = html || script || ends_with(page.path, ".css") || ends_with(page.path, ".svg");
    page.size = data.size();
    page.compressed = compress(data, text);
    if (script) page.file_hash = csp_hash(data);
    if (html) {
      for (const auto& s : vb::embed::inline_scripts(data)) page.inline_hashes.push_back(csp_hash(s));
    }
    pages.push_back(std::move(page));
  }
  // Directory order is unspecified, so sorting is what makes the same folder give the same output.
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.path < b.path; });
  // The last page's slot value, its position plus one, has to fit in 16 bits.
  if (pages.size() >= 0xffff) throw Failure{"too many pages"};
  return pages;
}

// A slot holds 0 when free, otherwise a position in the sorted page list plus one. Without pages
// the table is empty and the seed stays 0.
struct Index {
  std::vector<std::uint16_t> slots;
  std::uint32_t seed = 0;
};

// A seed under which every path gets a slot of its own. Half-full tables
// find one within a few dozen seeds; a larger table is tried if not.
Index build_index(const std::vector<Page>& pages) {
  Index index;
  if (pages.empty()) return index;
  // Grows to the smallest power of two that is at least twice the page count: 5 pages give 16. A
  // power of two is needed because size - 1 serves as the bit mask below.
  std::size_t size = 2;
  while (size < pages.size() * 2) size *= 2;
  // Ends only when some seed works, which needs distinct paths: two equal ones would hash alike
  // under every seed. Paths from collect() differ, as each belongs to one file.
  for (;; size *= 2) {
    for (std::uint32_t seed = 0; seed < 100000; ++seed) {
      std::vector<std::uint16_t> slots(size, 0);
      bool clash = false;
      for (std::size_t i = 0; i < pages.size() && !clash; ++i) {
        // A lookup in the generated table must use the same hash, seed and mask, or it lands in
        // another slot.
        auto& slot = slots[vb::app_config::page_path_hash(seed, pages[i].path) & (size - 1)];
        if (slot != 0) clash = true;
        slot = static_cast<std::uint16_t>(i + 1);
      }
      if (!clash) return Index{std::move(slots), seed};
    }
  }
}

std::string generate_pages(const std::vector<Page>& pages, const std::string& function) {
  const Index index = build_index(pages);
  std::ostringstream out;
  out << "// Generated by vb_embed_pages from the page folder; edits are overwritten.\n"
         "#include \"main/app_config_pages.h\"\n\n"
         "namespace vb::app_config {\nnamespace {\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The path goes through literal() in the comment too, so a newline in a file name cannot end
    // the comment line.
    out << "// " << literal(pages[i].path) << "\n";
    bytes_array(out, "kData" + std::to_string(i), pages[i].compressed);
    // C++ has no arrays of length zero, so a page without inline scripts gets no array here and an
    // empty {} in its kFiles row.
    if (!pages[i].inline_hashes.empty()) {
      out << "constexpr std::string_view kInline" << i << "[] = {";
      for (const auto& h : pages[i].inline_hashes) out << "\n    " << literal(h) << ",";
      out << "\n};\n";
    }
    out << "\n";
  }
  if (!pages.empty()) {
    out << "constexpr PageFile kFiles[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
      out << "    {" << literal(pages[i].path) << ", kData" << i << ", " << pages[i].size << ", ";
      if (pages[i].inline_hashes.empty()) {
        out << "{}";
      } else {
        out << "kInline" << i;
      }
      out << "},\n";
    }
    out << "};\n\nconstexpr std::uint16_t kSlots[] = {";
    for (std::size_t i = 0; i < index.slots.size(); ++i) {
      out << (i % 20 == 0 ? "\n   " : "") << ' ' << index.slots[i] << ',';
    }
    out << "\n};\n\n";
  }
  std::vector<const Page*> scripts;
  for (const auto& p : pages) {
    if (!p.file_hash.empty()) scripts.push_back(&p);
  }
  if (!scripts.empty()) {
    out << "constexpr std::string_view kScriptHashes[] = {";
    for (const Page* p : scripts) out << "\n    " << literal(p->file_hash) << ",  // " << literal(p->path);
    out << "\n};\n\n";
  }
  // Each {} takes the place of an array that was not written above, so these conditions must match
  // the ones that guard the arrays.
  out << "constexpr PageSet kSet{" << (pages.empty() ? "{}" : "kFiles") << ", "
      << (scripts.empty() ? "{}" : "kScriptHashes") << ", " << (pages.empty() ? "{}" : "kSlots")
      << ", " << index.seed << "u};\n\n"
      << "}  // namespace\n\n"
      << "const PageSet& " << function << "() { return kSet; }\n\n"
      << "}  // namespace vb::app_config\n";
  return out.str();
}

// Frees libpng's state also when a Failure is thrown. Starting from a zeroed image makes the free
// do nothing if reading the file fails before libpng has begun.
struct PngImage {
  png_image image{};
  ~PngImage() { png_image_free(&image); }
};

std::string generate_icon(const fs::path& png_path) {
  PngImage png;
  png.image.version = PNG_IMAGE_VERSION;
  const std::string file = read_file(png_path);
  if (!png_image_begin_read_from_memory(&png.image, file.data(), file.size())) {
    throw Failure{png_path.string() + ": " + png.image.message};
  }
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which computes from it: at 4 bytes a pixel, a 32 by 32 icon takes 4096.
  png.image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(png.image), '\0');
  if (!png_image_finish_read(&png.image, nullptr, pixels.data(), 0, nullptr)) {
    throw Failure{png_path.string() + ": " + png.image.message};
  }
  std::ostringstream out;
  // A const at namespace scope is private to its source file unless it is declared extern, so the
  // generated definitions spell that out.
  out << "// Generated by vb_embed_pages from " << png_path.filename().string()
      << "; edits are overwritten.\n#include <cstddef>\n#include <cstdint>\n\n"
         "namespace vb::app_config::embedded {\n\n"
      << "extern const std::uint32_t kWindowIconWidth = " << png.image.width << ";\n"
      << "extern const std::uint32_t kWindowIconHeight = " << png.image.height << ";\n"
      << "extern const std::size_t kWindowIconSize = " << pixels.size() << ";\n"
      << "extern const unsigned char kWindowIconRgba[] = {";
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(pixels[i])) << ',';
  }
  out << "\n};\n\n}  // namespace vb::app_config::embedded\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (sodium_init() < 0) throw Failure{"libsodium did not start"};
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "pages") {
      check_origin(args[4]);
      // The pages are collected and turned into text before write_file() starts, so a failure on
      // the way leaves an earlier output file untouched.
      write_file(args[2], generate_pages(collect(args[1], args[4]), args[3]));
    } else if (args.size() == 3 && args[0] == "icon") {
      write_file(args[2], generate_icon(args[1]));
    } else {
      std::fputs(
          "usage: vb_embed_pages pages <folder> <out.cpp> <function> <service origin>\n"
          "       vb_embed_pages icon <file.png> <out.cpp>\n",
          stderr);
      return 2;
    }
  } catch (const Failure& f) {
    std::fprintf(stderr, "vb_embed_pages: %s\n", f.text.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vb_embed_pages: %s\n", e.what());
    return 1;
  }
  return 0;
}
