// Document records and their helpers without a display: unsaved changes,
// titles, names and extensions, handles, the caller check of the document
// commands, and the registry's lookups.
#include <gtest/gtest.h>

#include <set>

#include "documents/doc_paths.h"
#include "documents/doc_registry.h"
#include "documents/docs_state.h"
#include "documents/path_names.h"
#include "common/random_hex.h"

namespace vb {
namespace {

// Checks document records as plain values first, then as entries of the registry in Docs, which is
// asked by label, path, target or handle. This helper sets only target and name and leaves the
// other fields at their defaults, so each test sets just what it is about. Several lookups answer
// with an optional inside an optional: an empty outer one means no such record, an empty inner one
// means the record has no such value. Poisoning the registry comes last in a test, because
// afterwards lookups find nothing and inserts fail.
DocWindow record(DocTarget target, std::string name = "Plan.docx") {
  DocWindow d;
  d.target = std::move(target);
  d.name = std::move(name);
  return d;
}

TEST(DocRecords, UnsavedChangesByTarget) {
  struct Case {
    const char* what;
    DocTarget target;
    bool modified, can_write;
    std::uint64_t version, disk_version;
    bool pending, held;
    bool unsaved;
  };
  const Case cases[] = {
      {"cloud modified", OfficeTarget{"a"}, true, true, 0, 0, false, false, true},
      {"cloud modified read-only", VaultTarget{"v"}, true, false, 0, 0, false, false, false},
      {"cloud newer version only", OfficeTarget{"a"}, false, true, 5, 0, false, false, false},
      {"new at version 1", NewTarget{}, false, true, 1, 0, false, false, false},
      {"new at version 2", NewTarget{}, false, true, 2, 0, false, false, true},
      {"new modified", NewTarget{}, true, true, 0, 0, false, false, true},
      {"local clean", LocalTarget{"/a.docx"}, false, true, 3, 3, false, false, false},
      {"local newer than disk", LocalTarget{"/a.docx"}, false, true, 4, 3, false, false, true},
      {"local failed write", LocalTarget{"/a.docx"}, false, true, 3, 3, true, false, true},
      {"local held write", LocalTarget{"/a.docx"}, false, true, 3, 3, false, true, true},
      {"local modified read-only", LocalTarget{"/a.docx"}, true, false, 0, 0, false, false, true},
  };
  for (const auto& c : cases) {
    DocWindow d = record(c.target);
    d.modified = c.modified;
    d.can_write = c.can_write;
    d.version = c.version;
    d.disk_version = c.disk_version;
    // Either write alone makes a local record unsaved, even when version and disk_version agree at
    // 3.
    if (c.pending) d.pending_write = PendingWrite(4, "bytes");
    if (c.held) d.held_write = PendingWrite(4, "bytes");
    // What counts depends on the target. A cloud document is unsaved only if modified and
    // writable, and its version is ignored. A new one is unsaved if modified or past version 1. A
    // local one is unsaved if modified, even read-only, if its version is ahead of the disk (4
    // against 3), or if a write is pending or held.
    EXPECT_EQ(has_unsaved_changes(d), c.unsaved) << c.what;
  }
}

TEST(DocRecords, TitlesAndShortTitles) {
  DocWindow d = record(LocalTarget{"/x/Plan.docx"});
  EXPECT_EQ(doc_title(d), "Plan.docx \u2014 Velbora Docs");
  d.title_note = "2 changes waiting to sync";
  d.modified = true;
  const std::string title = doc_title(d);
  // The star goes before the name and the note in brackets at the very end, so the name stays in
  // one piece between them.
  EXPECT_EQ(title, "*Plan.docx \u2014 Velbora Docs (2 changes waiting to sync)");
  EXPECT_EQ(short_title(title), "Plan.docx");
  // All leading stars go and the text is cut at the first spaced dash, so "b" is lost along with
  // "c". In a full title the same cut removes the program's name and the note.
  EXPECT_EQ(short_title("**a \u2014 b \u2014 c"), "a");
  EXPECT_EQ(short_title("no dash"), "no dash");
}

TEST(DocRecords, NamesAndExtensions) {
  struct Case {
    std::string path, name, ext;
  };
  // The last row splits its literals because a hex escape swallows every hex digit after it:
  // "\x96C" would be read as one escape, not as a byte and a letter.
  const Case cases[] = {
      {"/", "Document", ""},
      {"/a/..", "Document", ""},
      {"..", "Document", ""},
      {".", "Document", ""},
      {"/home/ann/.bashrc", ".bashrc", ""},
      {"/home/ann/A.DOCX", "A.DOCX", "docx"},
      {"a.tar.gz", "a.tar.gz", "gz"},
      {"/d/Report.docx/", "Report.docx", "docx"},
      {"/d/Report.XLSX/.", "Report.XLSX", "xlsx"},
      {"/d.d/noext", "noext", ""},
      {"..bashrc", "..bashrc", "bashrc"},
      {"x.", "x.", ""},
      {"/d/bad\xff\xfe.docx", "bad\uFFFD\uFFFD.docx", "docx"},
      {"/d/cut\xe2\x82.DOCX", "cut\uFFFD.DOCX", "docx"},
      {"/d/file.D\xc3\x96" "C", "file.D\xc3\x96" "C", "d\xc3\xb6" "c"},
  };
  for (const auto& c : cases) {
    // Trailing "/" and "/." are skipped before the last part is taken; if that part is "..", "."
    // or nothing, the name is "Document". Bytes ff and fe give one U+FFFD each, while the cut-off
    // sequence e2 82 gives a single one.
    EXPECT_EQ(display_name(c.path), c.name) << c.path;
    EXPECT_EQ(file_ext_lower(c.path), c.ext) << c.path;
  }
  EXPECT_TRUE(is_supported_doc_ext("/d/A.DOCX"));
  EXPECT_FALSE(is_supported_doc_ext("/d/a.pdf"));
}

TEST(DocRecords, SamePathIgnoresOnlyHarmlessSpelling) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  const Case cases[] = {
      {"/home/ann/a.docx", "/home/ann/a.docx", true},
      {"/home//ann/a.docx", "/home/ann/a.docx", true},
      {"/home/./ann/a.docx", "/home/ann/a.docx", true},
      {"/home/ann/a.docx/", "/home/ann/a.docx", true},
      {"/home/ann/../ann/a.docx", "/home/ann/a.docx", false},
      {"./a.docx", "a.docx", false},
      {"/home/ann/A.docx", "/home/ann/a.docx", false},
  };
  // The comparison works on the text alone. Doubled slashes, an inner "/./" and a trailing slash
  // are ignored, while "..", a leading "./" and letter case make the paths differ.
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
  EXPECT_EQ(parent_path("/a/b.docx"), "/a");
  EXPECT_EQ(parent_path("/b.docx"), "/");
  // A bare name has a parent, the empty string, whereas the root has none. Callers must keep the
  // two answers apart.
  EXPECT_EQ(parent_path("b.docx"), "");
  EXPECT_EQ(parent_path("/"), std::nullopt);
}

TEST(DocRecords, HandlesAreRandomLowerHex) {
  EXPECT_EQ(random_hex(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    // The argument counts bytes, and each byte gives two digits: 16 become 32 characters.
    const std::string h = random_hex(16);
    ASSERT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    seen.insert(h);
  }
  // A chance repeat among eight 128-bit values is practically impossible, so fewer than eight
  // means that values are being reused.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(random_hex(4).size(), 8u);
}

TEST(DocRecords, CountersStartAtTheirFirstValues) {
  Docs docs;
  // Each call returns the current number and then advances it. Window numbers start at 0 and
  // request ids at 1, from separate counters.
  EXPECT_EQ(docs.take_window_number(), 0u);
  EXPECT_EQ(docs.take_window_number(), 1u);
  EXPECT_EQ(docs.take_request_id(), 1u);
  EXPECT_EQ(docs.take_request_id(), 2u);
  EXPECT_FALSE(docs.quitting);
  EXPECT_FALSE(docs.prefer_tabs);
}

// Both handles have 32 digits, so a mix-up is refused for its content and not for its length.
const std::string kHandle = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

// The check is handed its page tests as functions. The service page is matched by prefix, so a
// query after it still passes; the local page must match exactly.
DocPages pages() {
  DocPages p;
  p.is_service_doc_page = [](const std::string& u) { return u.starts_with("https://velbora.com/desktop/doc"); };
  p.is_local_doc_page = [](const std::string& u) { return u == "http://127.0.0.1:4000/desktop/doc"; };
  return p;
}

TEST(DocRecords, CallerCheckOfTheDocumentCommands) {
  Docs docs;
  DocWindow server = record(OfficeTarget{std::string(32, 'a')});
  server.handle = kHandle;
  DocWindow local = record(LocalTarget{"/a.docx"});
  local.handle = kOther;
  // Only this record is on the local route. That is why the local page is accepted for doc-1 and
  // refused for doc-0 and doc-2, even with their own handles.
  local.local_route = true;
  DocWindow server_only = record(NewTarget{});
  server_only.handle = "11111111111111111111111111111111";
  ASSERT_TRUE(insert_doc(docs, "doc-0", server));
  ASSERT_TRUE(insert_doc(docs, "doc-1", local));
  ASSERT_TRUE(insert_doc(docs, "doc-2", server_only));

  const std::string service = "https://velbora.com/desktop/doc";
  const std::string host = "http://127.0.0.1:4000/desktop/doc";
  struct Case {
    std::string label;
    std::optional<std::string> url;
    std::string handle;
    bool accepted;
  };
  // Only the last of the 32 characters changes, from f to e, so a comparison that stops early
  // would accept it.
  std::string last_differs = kHandle;
  last_differs.back() = 'e';
  const Case cases[] = {
      {"doc-0", service, kHandle, true},
      {"doc-0", service, kOther, false},  // another window's handle
      {"doc-0", service, last_differs, false},
      {"doc-0", service, kHandle.substr(0, 31), false},
      {"doc-0", service, "", false},
      {"doc-0", std::nullopt, kHandle, false},  // the page's URL cannot be read
      {"doc-0", "https://velbora.com/next/home", kHandle, false},
      {"doc-0", "https://evil.example/desktop/doc", kHandle, false},
      {"doc-0", host, kHandle, false},  // local page, record not on the local route
      {"doc-1", host, kOther, true},
      {"doc-1", service, kOther, true},  // the service page regardless of the route
      {"doc-2", host, server_only.handle, false},
      {"doc-2", service, server_only.handle, true},
      {"doc-9", service, kHandle, false},  // no record
      {"main", service, kHandle, false},
      {"doctabs-0", service, kHandle, false},
  };
  for (const auto& c : cases) {
    // Label, page and handle must all fit the same record, and success gives back the label.
    auto answer = check_doc_caller(docs, pages(), c.label, c.url, c.handle);
    if (c.accepted) {
      ASSERT_TRUE(answer) << c.label << " " << c.url.value_or("-") << " " << answer.error();
      EXPECT_EQ(*answer, c.label);
    } else {
      ASSERT_FALSE(answer) << c.label << " " << c.url.value_or("-") << " " << c.handle;
      // Every refusal has the same text, so the answer doesn't tell an unknown label from a wrong
      // handle.
      EXPECT_EQ(answer.error(), "forbidden");
    }
  }
  // Only records on the local route count for the local host.
  EXPECT_TRUE(is_doc_handle(docs, kOther));
  // This handle is valid for doc-0 on the service page, yet it doesn't count here because that
  // record has no local route.
  EXPECT_FALSE(is_doc_handle(docs, kHandle));
  EXPECT_FALSE(is_doc_handle(docs, kOther.substr(1)));
  EXPECT_FALSE(is_doc_handle(docs, ""));

  // A poisoned registry answers "forbidden" and knows no handle.
  docs.windows.poison();
  // The same call was accepted as the first row of the table, so only the poisoning can have
  // changed the answer.
  auto refused = check_doc_caller(docs, pages(), "doc-0", service, kHandle);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "forbidden");
  EXPECT_FALSE(is_doc_handle(docs, kOther));
}

TEST(DocRecords, RegistryLookupsAndAccessors) {
  Docs docs;
  DocWindow local = record(LocalTarget{"/home/ann/a.docx"}, "a.docx");
  local.tab_window = "doctabs-4";
  local.pending_saves[3] = true;
  local.pending_exports[5] = ExportRequest{"/tmp/a.pdf", ExportPurpose::copy};
  ASSERT_TRUE(insert_doc(docs, "doc-0", local));
  ASSERT_TRUE(insert_doc(docs, "doc-1", record(OfficeTarget{std::string(32, 'b')}, "Budget")));
  ASSERT_TRUE(insert_doc(docs, "doc-2", record(NewTarget{}, "Untitled document.docx")));
  ASSERT_TRUE(insert_doc(docs, "doc-3", record(NewTarget{}, "Untitled spreadsheet 2.xlsx")));

  // The path lookup forgives the same spellings as same_path, and a path with ".." finds nothing.
  EXPECT_EQ(local_window_of_path(docs, "/home//ann/./a.docx"), "doc-0");
  EXPECT_EQ(local_window_of_path(docs, "/home/ann/../ann/a.docx"), std::nullopt);
  EXPECT_EQ(cloud_window_of(docs, OfficeTarget{std::string(32, 'b')}), "doc-1");
  // The kind of target is part of the match: the id is right, but doc-1 is an office document and
  // not a vault one.
  EXPECT_EQ(cloud_window_of(docs, VaultTarget{std::string(32, 'b')}), std::nullopt);
  // No record has this path, so the window is found by the id alone.
  EXPECT_EQ(offline_copy_window(docs, "/nowhere.vbcache", std::string(32, 'b')), "doc-1");
  EXPECT_EQ(count_new_documents(docs), 2u);

  EXPECT_EQ(doc_tab_window(docs, "doc-0"), std::optional<std::optional<std::string>>("doctabs-4"));
  // std::in_place builds a filled outer optional around an empty inner one: the record exists and
  // has no tab window. A plain nullopt would be the answer for doc-9.
  EXPECT_EQ(doc_tab_window(docs, "doc-1"), PerWindow<std::string>(std::in_place));
  EXPECT_EQ(doc_tab_window(docs, "doc-9"), std::nullopt);
  EXPECT_EQ(docs_local_file(docs, "doc-0"), std::optional<std::optional<std::string>>("/home/ann/a.docx"));
  EXPECT_EQ(docs_local_file(docs, "doc-1"), PerWindow<std::string>(std::in_place));
  auto entry = docs_cache_entry(docs, "doc-1");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ(**entry, std::make_pair(std::string(32, 'b'), std::string("Budget")));

  // Taking removes the entry. The second call still finds the record but no save in it, and an
  // unknown label finds no record at all.
  EXPECT_EQ(take_pending_save(docs, "doc-0", 3), std::optional<std::optional<bool>>(true));
  EXPECT_EQ(take_pending_save(docs, "doc-0", 3), PerWindow<bool>(std::in_place));
  EXPECT_EQ(take_pending_save(docs, "doc-9", 3), std::nullopt);
  auto exported = take_pending_export(docs, "doc-0", 5);
  ASSERT_TRUE(exported && *exported);
  EXPECT_EQ((*exported)->target, "/tmp/a.pdf");

  EXPECT_TRUE(set_write_error(docs, "doc-0", "disk full"));
  EXPECT_EQ(doc_write_error(docs, "doc-0"), std::optional<std::optional<std::string>>("disk full"));
  EXPECT_FALSE(set_write_error(docs, "doc-9", "x"));
  EXPECT_TRUE(set_pending_write(docs, "doc-0", 7, "bytes"));
  EXPECT_FALSE(set_pending_write(docs, "doc-9", 7, "bytes"));
  EXPECT_TRUE(set_file_stamp(docs, "doc-0", FileStamp{}));
  // Neither queueing version 7 nor setting the stamp counts as written, so the disk version is
  // still 0.
  EXPECT_EQ(doc_disk_version(docs, "doc-0"), 0u);
  // Target, name and extension change in one call, after which the former cloud record is found by
  // its file path.
  EXPECT_TRUE(retarget_to_file(docs, "doc-1", "/home/ann/Budget.xlsx", "Budget.xlsx", "xlsx"));
  EXPECT_EQ(doc_name(docs, "doc-1"), "Budget.xlsx");
  EXPECT_EQ(local_window_of_path(docs, "/home/ann/Budget.xlsx"), "doc-1");
  EXPECT_FALSE(retarget_to_file(docs, "doc-9", "/x", "x", ""));
  // The pending write makes the local record unsaved; its title says so.
  auto title = doc_title_of(docs, "doc-0");
  ASSERT_TRUE(title);
  // Nothing set modified on this record; the star comes from the pending write of version 7.
  EXPECT_EQ(title->first, "*a.docx \u2014 Velbora Docs");
  EXPECT_EQ(title->second, "doctabs-4");

  docs.windows.poison();
  EXPECT_EQ(local_window_of_path(docs, "/home/ann/a.docx"), std::nullopt);
  EXPECT_EQ(count_new_documents(docs), 0u);
  EXPECT_EQ(doc_tab_window(docs, "doc-0"), std::nullopt);
  // Even an unused label is refused now.
  EXPECT_FALSE(insert_doc(docs, "doc-5", record(NewTarget{})));
}

}  // namespace
}  // namespace vb
