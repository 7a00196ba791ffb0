// Memory of an import against the size of its file: the reader, the hand-off
// to the browser and the merge's filing of the bookmarks, for three files
// that nest deep or name a large folder for many links. Prints the peak heap
// growth over the file size for each (goal: at most 10). The merge's save of
// the bookmark file is left out: it writes the whole tree, imported or not.
// The full merge then runs once on each, which must file every bookmark.
//
//   bench_import_memory
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "browser/bookmark_tree.h"
#include "browser/browser_store.h"
#include "browser/import_merge.h"
#include "browser_import/import.h"
#include "main/import_handoff.h"

namespace {

std::atomic<std::size_t> g_now{0};
std::atomic<std::size_t> g_peak{0};

void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  const std::size_t now =
      g_now.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  g_now.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new(std::size_t n, std::align_val_t a) {
  return counted(std::aligned_alloc(static_cast<std::size_t>(a), (n + static_cast<std::size_t>(a) - 1) &
                                                                     ~(static_cast<std::size_t>(a) - 1)));
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

namespace fs = std::filesystem;
using namespace vb;

constexpr double kGoal = 10.0;

// Folders one inside the other, each with one link.
std::string deep_html(int levels) {
  std::string out = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  for (int i = 0; i < levels; ++i)
    out += "<DT><H3>Folder " + std::to_string(i) + "</H3>\n<DL><p>\n<DT><A HREF=\"https://deep.example/" +
           std::to_string(i) + "\">Link " + std::to_string(i) + "</A>\n";
  for (int i = 0; i <= levels; ++i) out += "</DL><p>\n";
  return out;
}

// One folder with a very long name and many short links.
std::string wide_html(std::size_t name, int links) {
  std::string out =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><H3>" + std::string(name, 'n') + "</H3>\n<DL><p>\n";
  for (int i = 0; i < links; ++i) out += "<DT><A HREF=\"http://e/" + std::to_string(i) + "\">L</A>\n";
  return out + "</DL><p>\n</DL><p>\n";
}

std::string wide_chromium(std::size_t name, int links) {
  std::string out = R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bookmarks bar","children":[)"
                    R"({"type":"folder","name":")" +
                    std::string(name, 'n') + R"(","children":[)";
  for (int i = 0; i < links; ++i)
    out += std::string(i ? "," : "") + R"({"type":"url","name":"L","url":"http://e/)" + std::to_string(i) +
           "\"}";
  return out + R"(]}]},"other":{"type":"folder","name":"Other bookmarks","children":[]}},"version":1})";
}

browser::BookmarkTree empty_tree() {
  return {browser::Bookmark{"bar", "Bookmarks bar", std::nullopt, std::vector<browser::Bookmark>{}},
          browser::Bookmark{"other", "Other bookmarks", std::nullopt, std::vector<browser::Bookmark>{}}};
}

struct Case {
  const char* name;
  fs::path file;
  std::size_t bookmarks;
  std::function<Result<browser_import::ImportData>()> read;
};

// Reader, hand-off and filing, measured; false when the import did not
// bring the bookmarks the file holds.
bool measure(const Case& c) {
  const auto size = fs::file_size(c.file);
  const std::size_t before = g_now.load();
  g_peak.store(before);
  std::size_t filed = 0;
  {
    auto batch = to_import_batch(c.read());
    if (!batch) {
      std::fprintf(stderr, "%s: %s\n", c.name, batch.error().c_str());
      return false;
    }
    browser::BookmarkTree tree = empty_tree();
    browser::file_import_bookmarks(tree, *batch);
    filed = batch->bookmarks.size();
  }
  const double ratio = static_cast<double>(g_peak.load() - before) / static_cast<double>(size);
  std::printf("%-44s %8.0f kB, %6zu bookmarks: peak heap growth %6.1f MB, ratio %.1f (goal <= %.0f)\n",
              c.name, size / 1024.0, filed, (g_peak.load() - before) / 1048576.0, ratio, kGoal);
  if (filed != c.bookmarks) {
    std::fprintf(stderr, "%s: %zu bookmarks read, %zu expected\n", c.name, filed, c.bookmarks);
    return false;
  }
  return true;
}

// The whole merge, save included, once: every bookmark filed.
bool merge_all(const Case& c, const fs::path& dir) {
  browser::BrowserEnv env;
  env.dir = dir.string();
  auto b = browser::create_browser(std::move(env));
  auto batch = to_import_batch(c.read());
  if (!batch) return false;
  const auto summary = browser::merge_import_records(*b, *batch);
  if (summary.value("bookmarks", std::size_t{0}) != c.bookmarks) {
    std::fprintf(stderr, "%s: the merge answered %s\n", c.name, summary.dump().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  char templ[] = "/tmp/vb-bench-import-memory-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path root = templ;
  const fs::path home = root / "home";
  const fs::path profile = home / ".config/google-chrome/Default";
  fs::create_directories(profile);
  fs::create_directories(root / "browser");
  setenv("TMPDIR", root.c_str(), 1);
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
  constexpr int kDeep = 15000, kLinks = 20000;
  write(root / "deep.html", deep_html(kDeep));
  write(root / "wide.html", wide_html(100000, kLinks));
  write(profile / "Bookmarks", wide_chromium(100000, kLinks));

  const Case cases[] = {
      {"bookmark file, 15,000 nested folders", root / "deep.html", kDeep,
       [&] { return browser_import::import_bookmarks_html(root / "deep.html"); }},
      {"bookmark file, 100 kB folder name, 20,000 links", root / "wide.html", kLinks,
       [&] { return browser_import::import_bookmarks_html(root / "wide.html"); }},
      {"Chromium file, 100 kB folder name, 20,000 links", profile / "Bookmarks", kLinks,
       [&] { return browser_import::import_browser("chrome", home); }},
  };
  int status = 0;
  for (const auto& c : cases)
    if (!measure(c) || !merge_all(c, root / "browser")) status = 1;
  fs::remove_all(root);
  return status;
}
