// What may be opened, without a display: local files on disk (size limit,
// directories, letter case), cloud ids and names, new-document names,
// edited copies of downloads, and launch arguments.
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "documents/doc_paths.h"
#include "documents/open_rules.h"

namespace vb {
namespace {

// Owns a fresh directory for one test. The destructor removes it with everything in it, so paths
// made from it hold only as long as the object lives.
struct TempDir {
  std::string path;
  TempDir() {
    // GLib replaces the XXXXXX with characters that make the name unique and returns an allocated
    // string, which is freed once `path` has its copy.
    char* d = g_dir_make_tmp("vbdocs-XXXXXX", nullptr);
    path = d;
    g_free(d);
  }
  ~TempDir() {
    GError* e = nullptr;
    gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(path.c_str()), nullptr};
    // The arguments go straight to rm without a shell, so nothing in the path needs quoting. The
    // call waits for rm to end, and rm removes a symbolic link itself, not what it leads to.
    g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, &e);
    // A failure to start rm is dropped here, so cleaning up cannot fail a test that passed.
    if (e) g_error_free(e);
  }
  // A file of `size` bytes that takes no room on disk.
  std::string sparse(const std::string& name, off_t size) const {
    const std::string p = path + "/" + name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // The file starts empty because of O_TRUNC, and setting its length leaves a hole that reads as
    // zeros. The length is what the size checks see.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return p;
  }
};

TEST(OpenRules, LocalFilesOnDisk) {
  TempDir dir;
  // 52'428'800 is 50 * 1024 * 1024, the largest size still accepted. The next file is one byte
  // longer and must be refused.
  const std::string at_limit = dir.sparse("limit.docx", 52'428'800);
  const std::string over = dir.sparse("over.xlsx", 52'428'801);
  const std::string upper = dir.sparse("Upper.PPTX", 10);
  const std::string unsupported = dir.sparse("big.txt", 52'428'801);
  // A directory with a supported extension: its name passes, so the refusal has to come from what
  // is on disk.
  const std::string folder = dir.path + "/x.docx";
  ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
  const std::string link = dir.path + "/link.docx";
  ASSERT_EQ(::symlink(over.c_str(), link.c_str()), 0);
  // The link itself exists but its target was not created, so only a check that follows links
  // finds nothing there.
  const std::string dangling = dir.path + "/dangling.odt";
  ASSERT_EQ(::symlink((dir.path + "/gone.odt").c_str(), dangling.c_str()), 0);

  struct Case {
    std::string path;
    std::optional<OpenFailure> failure;
  };
  const Case cases[] = {
      {at_limit, std::nullopt},
      {over, OpenFailure::too_large},
      {link, OpenFailure::too_large},  // the size of what the link leads to
      {upper, std::nullopt},
      {unsupported, OpenFailure::unsupported},  // the extension is looked at first
      {folder, OpenFailure::not_found},
      {dir.path + "/missing.docx", OpenFailure::not_found},
      {dangling, OpenFailure::not_found},
  };
  // An empty optional means that the file may be opened. The path is printed on a mismatch to show
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(check_local_file(c.path), c.failure) << c.path;

  // Canonical: links resolved, "." and ".." gone; a missing path unchanged.
  char* real = ::realpath(over.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(canonical_or_same(link), real);
  // "/./" drops out, and "x.docx/.." enters the folder made above and leaves it again. realpath
  // needs that folder to exist to resolve the "..".
  EXPECT_EQ(canonical_or_same(dir.path + "/./x.docx/../over.xlsx"), real);
  // realpath was given a null buffer and allocated the result with malloc, so it is released with
  // free, not g_free.
  std::free(real);
  EXPECT_EQ(canonical_or_same(dir.path + "/missing.docx"), dir.path + "/missing.docx");
}

TEST(OpenRules, FailureDialogs) {
  struct Case {
    OpenFailure failure;
    const char *title, *text;
  };
  const Case cases[] = {
      {OpenFailure::unsupported, "Can't open this file",
       "Velbora Docs opens Word, Excel, PowerPoint and OpenDocument files. \u201cnotes.txt\u201d is not one of "
       "them."},
      {OpenFailure::not_found, "File not found",
       "\u201cnotes.txt\u201d could not be opened. It may have been moved or deleted."},
      {OpenFailure::too_large, "File too large", "\u201cnotes.txt\u201d is larger than 50 MB, the most Velbora Docs can open."},
      {OpenFailure::pdf_unusable, "Can't open this file",
       "\u201cnotes.txt\u201d could not be opened for editing (missing, or larger than 50 MB)."},
      {OpenFailure::copy_failed, "Can't open this file",
       "Could not make an editable copy of \u201cnotes.txt\u201d: Permission denied"},
  };
  // The reason text is passed for each failure, but only the copy_failed row expects to find it in
  // the dialog.
  for (const auto& c : cases) {
    const DialogText d = open_failure_dialog(c.failure, "notes.txt", "Permission denied");
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.text, c.text);
  }
}

TEST(OpenRules, CloudIds) {
  // A valid office id by itself, so the rows with kind "drive", "" and "Office" fail because of
  // the kind alone. Dropping or adding one letter gives 31 and 33 characters, either side of the
  // required 32.
  const std::string office(32, 'a');
  struct Case {
    std::string kind, id;
    bool ok;
  };
  const Case cases[] = {
      {"office", "0123456789abcdef0123456789abcdef", true},
      {"office", "0123456789ABCDEF0123456789abcdef", false},
      {"office", office.substr(1), false},
      {"office", office + "a", false},
      {"office", "0123456789abcdef0123456789abcdeg", false},
      {"vault", "A-z09", true},
      {"vault", std::string(64, 'V'), true},
      {"vault", std::string(65, 'V'), false},
      {"vault", "has_underscore", false},
      {"vault", "", false},
      {"vault", "a/b", false},
      {"drive", office, false},
      {"", office, false},
      {"Office", office, false},
  };
  for (const auto& c : cases) {
    auto target = cloud_target(c.kind, c.id);
    EXPECT_EQ(target.ok(), c.ok) << c.kind << " " << c.id;
    // An unknown kind and a malformed id give the same error text, so a caller cannot tell them
    // apart by it.
    if (!target.ok()) {
      EXPECT_EQ(target.error(), "invalid id");
    }
  }
  auto vault = cloud_target("vault", "A-z09");
  ASSERT_TRUE(vault);
  EXPECT_EQ(*vault, DocTarget(VaultTarget{"A-z09"}));
}

TEST(OpenRules, CloudNames) {
  std::string two_hundred;
  // One-byte "x" and two-byte "é" alternate: 200 characters in 300 bytes. A cut that counted bytes
  // would give a different result from one that counts characters.
  for (int i = 0; i < 200; ++i) two_hundred += (i % 2) ? "\u00e9" : "x";
  struct Case {
    std::string name, cleaned, shown, ext;
  };
  // The explicit length 11 keeps the NUL inside the string, where a plain C string would end. The
  // bytes c2 85 and c2 9f are the control characters U+0085 and U+009F, and the lone ff is invalid
  // UTF-8, which becomes U+FFFD.
  const Case cases[] = {
      {"Budget 2026.XLSX", "Budget 2026.XLSX", "Budget 2026.XLSX", "xlsx"},
      {"Tab\there\nnow.docx", "Tabherenow.docx", "Tabherenow.docx", "docx"},
      {std::string("nul\0in.docx", 11), "nulin.docx", "nulin.docx", "docx"},
      {"c1\xc2\x85\xc2\x9f\x7f.odt", "c1.odt", "c1.odt", "odt"},
      {"   ", "   ", "Document", ""},
      {"\u00a0\u3000", "\u00a0\u3000", "Document", ""},
      {" \t ", "  ", "Document", ""},
      {"", "", "Document", ""},
      {"  padded.pptx ", "  padded.pptx ", "  padded.pptx ", "pptx "},
      // Only the last component gives the extension; "/" and "\" stay.
      {"Q3/Plan.docx", "Q3/Plan.docx", "Q3/Plan.docx", "docx"},
      {"a.docx/evil", "a.docx/evil", "a.docx/evil", ""},
      {"back\\slash.ods", "back\\slash.ods", "back\\slash.ods", "ods"},
      {"bad\xff.docx", "bad\uFFFD.docx", "bad\uFFFD.docx", "docx"},
  };
  for (const auto& c : cases) {
    const std::string cleaned = clean_cloud_name(c.name);
    EXPECT_EQ(cleaned, c.cleaned) << c.name;
    // Shown name and extension are both taken from the cleaned name. A blank name is shown as
    // "Document" yet has no extension, and outer blanks are kept, which is why one row expects
    // "pptx " with its blank.
    EXPECT_EQ(cloud_display_name(cleaned), c.shown) << c.name;
    EXPECT_EQ(file_ext_lower(cleaned), c.ext) << c.name;
  }
  const std::string cut = clean_cloud_name(two_hundred);
  EXPECT_EQ(g_utf8_strlen(cut.c_str(), -1), 160);
  // The 160 characters kept are 80 pairs of "x" (1 byte) and "é" (2 bytes), so 240 bytes.
  EXPECT_EQ(cut, two_hundred.substr(0, 80 * (1 + 2)));
}

TEST(OpenRules, NewDocumentNames) {
  struct Case {
    std::string kind;
    std::size_t open;
    std::string name;
  };
  // The number is the count of open documents plus one and is left out for the first: 0 open gives
  // no number, 2 open gives 3. An unknown kind falls back to a text document, and so does "XLSX",
  // because letter case counts.
  const Case cases[] = {
      {"docx", 0, "Untitled document.docx"},
      {"docx", 1, "Untitled document 2.docx"},
      {"xlsx", 2, "Untitled spreadsheet 3.xlsx"},
      {"pptx", 0, "Untitled presentation.pptx"},
      {"odt", 0, "Untitled document.docx"},
      {"XLSX", 0, "Untitled document.docx"},
      {"", 4, "Untitled document 5.docx"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_document_name(c.kind, c.open), c.name) << c.kind << " " << c.open;
}

TEST(OpenRules, EditedCopiesOfDownloads) {
  struct Case {
    std::string download, copy;
  };
  // Only the last extension is replaced, so "a.b.PDF" keeps "a.b". The leading dot of ".hidden"
  // does not start an extension, and ".." offers no usable file name, so "Document" takes its
  // place.
  const Case cases[] = {
      {"/home/ann/Downloads/Invoice.pdf", "/home/ann/Downloads/Invoice (edited).pdf"},
      {"/home/ann/Downloads/a.b.PDF", "/home/ann/Downloads/a.b (edited).pdf"},
      {"/home/ann/Downloads/.hidden", "/home/ann/Downloads/.hidden (edited).pdf"},
      {"/Invoice.pdf", "/Invoice (edited).pdf"},
      {"Invoice.pdf", "Invoice (edited).pdf"},
      {"/home/ann/..", "/home/ann/Document (edited).pdf"},
      {"/d/bad\xff.pdf", "/d/bad\uFFFD (edited).pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(edited_copy_path(c.download), c.copy) << c.download;
}

TEST(OpenRules, LaunchArguments) {
  TempDir dir;
  dir.sparse("Report.DOCX", 1);
  dir.sparse("notes.txt", 1);
  struct Case {
    std::optional<std::string> cwd;
    std::string arg;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {dir.path, "Report.DOCX", dir.path + "/Report.DOCX"},
      {std::nullopt, "Report.DOCX", std::nullopt},
      {"/", dir.path + "/Report.DOCX", dir.path + "/Report.DOCX"},
      {dir.path, "notes.txt", std::nullopt},
      {dir.path, "missing.docx", std::nullopt},
      {dir.path, "mailto:ann@example.org", std::nullopt},
      {dir.path, "MAILTO:Report.DOCX", std::nullopt},
      {dir.path, "https://velbora.com/Report.DOCX", std::nullopt},
      {dir.path, "--autostart", std::nullopt},
      {dir.path, "file://" + dir.path + "/Report.DOCX", dir.path + "/Report.DOCX"},
  };
  for (const auto& c : cases) EXPECT_EQ(doc_path_from_arg(c.cwd, c.arg), c.path) << c.arg;
}

}  // namespace
}  // namespace vb
