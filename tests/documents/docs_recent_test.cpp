// The recent documents list without a display: one entry per file, at most
// twelve, the lenient reading of its file, the exact bytes written, and the
// entries of the "Open Recent" submenu.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "documents/docs_state.h"
#include "documents/recent_documents.h"
#include "documents/recent_file.h"

namespace vb {
namespace {

// Takes the recent list through its whole life: paths are added and forgotten in memory, text is
// parsed and filtered, the list is turned into bytes, synced to a temporary folder and read back,
// and at last made into menu entries. Most tests work on a plain RecentList; the disk test changes
// the one inside Docs through with() and must call sync_recent_file after it for the file to
// follow. The raw bytes are read here apart from load_recent_file, so a wrong format can't hide
// behind a lenient loader. A failed read gives "(missing)", which then shows in the failed
// comparison.
std::string read_file(const std::string& path) {
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &length, nullptr)) return "(missing)";
  std::string out(bytes, length);
  g_free(bytes);
  return out;
}

TEST(RecentDocuments, OneEntryPerFileNewestFirst) {
  RecentList list;
  for (const char* p : {"/d/a.docx", "/d/b.docx", "/d/c.docx", "/d/d.docx"}) remember_in_list(list, p);
  EXPECT_EQ(list, (RecentList{"/d/d.docx", "/d/c.docx", "/d/b.docx", "/d/a.docx"}));
  // The third entry moves to the front; the length stays.
  remember_in_list(list, "/d/b.docx");
  EXPECT_EQ(list, (RecentList{"/d/b.docx", "/d/d.docx", "/d/c.docx", "/d/a.docx"}));
  // Other spellings of one file replace it; ".." makes another entry.
  remember_in_list(list, "/d//./a.docx/");
  // The newest spelling is stored as given, doubled slash and trailing slash included; only the
  // comparison ignores them.
  EXPECT_EQ(list, (RecentList{"/d//./a.docx/", "/d/b.docx", "/d/d.docx", "/d/c.docx"}));
  remember_in_list(list, "/d/x/../c.docx");
  // ".." is not resolved, since behind a symbolic link "/d/x/.." need not be "/d". Both spellings
  // of c.docx therefore stay, four entries plus one.
  EXPECT_EQ(list.size(), 5u);
  // Forgetting compares the same way: "/d/./c.docx" removes "/d/c.docx" and leaves the entry with
  // "..".
  forget_path(list, "/d/./c.docx");
  EXPECT_EQ(list, (RecentList{"/d/x/../c.docx", "/d//./a.docx/", "/d/b.docx", "/d/d.docx"}));
}

TEST(RecentDocuments, LenientLoad) {
  struct Case {
    std::string text;
    RecentList list;
  };
  const Case cases[] = {
      {R"(["/a.docx", "rel.docx", "", "/b.xlsx"])", {"/a.docx", "/b.xlsx"}},
      {" \n [\"/a.docx\"] \n", {"/a.docx"}},
      {R"({"a": "/a.docx"})", {}},
      {R"(["/a.docx", 3])", {}},
      {R"(["/a.docx"] x)", {}},
      {R"(["/a.docx",])", {}},
      {"\"/a.docx\"", {}},
      {"", {}},
      {"[]", {}},
      {"[\"/bad\xff.docx\"]", {}},
  };
  // Parsing and filtering are checked together. A relative or empty string costs only itself,
  // while a number, a trailing comma, text after the bracket or invalid UTF-8 costs the whole
  // list.
  for (const auto& c : cases) EXPECT_EQ(filter_absolute_paths(parse_recent_documents(c.text)), c.list) << c.text;
  RecentList many;
  // Odd numbers give absolute paths, /f1 to /f13, seven in all; even ones give relative names to
  // be dropped.
  for (int i = 0; i < 15; ++i) many.push_back(i % 2 ? "/f" + std::to_string(i) : "rel" + std::to_string(i));
  many.insert(many.begin(), {"/a", "/b", "/c", "/d", "/e", "/f"});
  const RecentList kept = filter_absolute_paths(many);
  ASSERT_EQ(kept.size(), 12u);
  EXPECT_EQ(kept.front(), "/a");
  // Thirteen absolute paths are left, so /f13 is cut. The limit has to be applied after the
  // filter: the first twelve raw entries hold only nine absolute paths.
  EXPECT_EQ(kept.back(), "/f11");
}

TEST(RecentDocuments, FileBytes) {
  EXPECT_EQ(serialize_recent_documents({}), "[]");
  // Quote, backslash and tab are escaped and come back on reading, but the byte ff becomes U+FFFD,
  // so such a path does not survive the round trip.
  EXPECT_EQ(serialize_recent_documents({"/a \"q\".docx", "/b\\c\td\xff.xlsx"}),
            "[\n  \"/a \\\"q\\\".docx\",\n  \"/b\\\\c\\td\uFFFD.xlsx\"\n]");
}

TEST(RecentDocuments, ThirteenthEntryOnDisk) {
  char* d = g_dir_make_tmp("vbrecent-XXXXXX", nullptr);
  const std::string dir = d;
  g_free(d);
  // Neither folder below the temporary one exists yet, so the first sync has to create both.
  const std::string path = dir + "/config/com.velbora.desktop/recent-documents.json";
  Docs docs;
  std::string expected = "[";
  for (int i = 1; i <= 13; ++i) {
    docs.recent_documents.with([&](RecentList& l) { remember_in_list(l, "/docs/file" + std::to_string(i) + ".docx"); });
    sync_recent_file(docs, path);
  }
  // Newest first, 13 down to 2: twelve lines, with the comma before each line but the first.
  for (int i = 13; i >= 2; --i) expected += std::string(i == 13 ? "\n" : ",\n") + "  \"/docs/file" + std::to_string(i) + ".docx\"";
  expected += "\n]";
  EXPECT_EQ(read_file(path), expected);
  const RecentList back = load_recent_file(path);
  ASSERT_EQ(back.size(), 12u);
  EXPECT_EQ(back.front(), "/docs/file13.docx");
  EXPECT_EQ(back.back(), "/docs/file2.docx");

  // No temporary file is left beside it.
  GDir* listing = g_dir_open((dir + "/config/com.velbora.desktop").c_str(), 0, nullptr);
  ASSERT_NE(listing, nullptr);
  int files = 0;
  while (g_dir_read_name(listing)) ++files;
  g_dir_close(listing);
  EXPECT_EQ(files, 1);

  // Clearing deletes the file; a missing file loads as nothing.
  docs.recent_documents.with([](RecentList& l) { l.clear(); });
  sync_recent_file(docs, path);
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(load_recent_file(path).empty());
  EXPECT_TRUE(load_recent_file(dir).empty());  // a folder cannot be read
  // g_rmdir removes only empty folders, so this goes from the inside out and needs the list's file
  // to be gone already.
  g_rmdir((dir + "/config/com.velbora.desktop").c_str());
  g_rmdir((dir + "/config").c_str());
  g_rmdir(dir.c_str());
}

using Entry = RecentMenuEntry;

Entry item(std::string id, std::string text, bool enabled = true) { return {false, std::move(id), std::move(text), enabled}; }
Entry separator() { return {true, {}, {}, true}; }

TEST(RecentDocuments, SubmenuEntries) {
  std::vector<std::pair<std::string, std::string>> ten;
  for (int i = 0; i < 10; ++i) ten.emplace_back("id" + std::to_string(i), "Copy " + std::to_string(i) + ".docx");
  auto entries = recent_menu_entries({"/home/ann/a.docx", "/b.xlsx"}, ten);
  // Eight of the ten copies, a separator, two recent files, then a separator and the clear entry.
  ASSERT_EQ(entries.size(), 8u + 1 + 2 + 2);
  // Copies are taken from the back of the vector: id9 comes first, id2 eighth, and id1 and id0 are
  // left out.
  EXPECT_EQ(entries[0], item("doc:cloud:id9", "Copy 9.docx \u2014 Velbora (offline copy)"));
  EXPECT_EQ(entries[7], item("doc:cloud:id2", "Copy 2.docx \u2014 Velbora (offline copy)"));
  EXPECT_EQ(entries[8], separator());
  // The number in the id is the position in the list passed in, so it means something only while
  // that list keeps its order. A file directly under "/" gets no folder part.
  EXPECT_EQ(entries[9], item("doc:recent:0", "a.docx \u2014 ann"));
  EXPECT_EQ(entries[10], item("doc:recent:1", "b.xlsx"));
  EXPECT_EQ(entries[11], separator());
  EXPECT_EQ(entries[12], item("doc:recent_clear", "Clear Menu"));

  // Copies and no recent files; neither.
  EXPECT_EQ(recent_menu_entries({}, {{"x", "X.docx"}}),
            (std::vector<Entry>{item("doc:cloud:x", "X.docx \u2014 Velbora (offline copy)"), separator(),
                                item("doc:recent_none", "No Recent Documents", false)}));
  // The separator stands only between groups, so the placeholder alone has none.
  EXPECT_EQ(recent_menu_entries({}, {}), (std::vector<Entry>{item("doc:recent_none", "No Recent Documents", false)}));

  struct Case {
    std::string path, text;
  };
  const Case cases[] = {
      {"/a.docx", "a.docx"},
      {"/home/ann/a.docx", "a.docx \u2014 ann"},
      {"/home/ann/", "ann \u2014 home"},
      {"/home/..", "Document \u2014 home"},
      {"/d\xff/e\xfe.docx", "e\uFFFD.docx \u2014 d\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_entry_text(c.path), c.text) << c.path;
}

}  // namespace
}  // namespace vb
