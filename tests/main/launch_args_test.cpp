// Launch arguments and the sign-in route: what each argument means, which
// link decides the first route, and when the main window goes to sign-in.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/doc_paths.h"
#include "main/launch_args.h"
#include "main/signin_route.h"

namespace {

using vb::first_deep_link;
using vb::is_link_arg;
using vb::split_web_urls;
using Strings = std::vector<std::string>;

// Owns a fresh directory for one test. The destructor removes the whole tree, also when a failed
// assertion leaves the test early.
struct TempDir {
  std::string path;
  TempDir() {
    char* d = g_dir_make_tmp("vbsetup-XXXXXX", nullptr);
    path = d;
    g_free(d);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    (void)!system(cmd.c_str());
  }
  // Creates a one-byte file and returns its full path, the form in which the expected results are
  // written.
  std::string touch(const std::string& name) const {
    std::string p = path + "/" + name;
    g_file_set_contents(p.c_str(), "x", 1, nullptr);
    return p;
  }
};

// The path is percent-encoded as a whole so that its own "?", "&" and "=" stay inside the value of
// "next" and don't become parameters of the sign-in page; "ä" turns into its two UTF-8 bytes,
// %C3%A4. A path must begin with exactly one slash, otherwise home takes its place.
TEST(SigninRoute, PathsAreEncodedAndUnsafeOnesBecomeHome) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home", "/next/signin?next=%2Fhome"},
      {"/mail?x=1&y=ä", "/next/signin?next=%2Fmail%3Fx%3D1%26y%3D%C3%A4"},
      {"", "/next/signin?next=%2Fhome"},
      {"home", "/next/signin?next=%2Fhome"},
      {"//evil.example/x", "/next/signin?next=%2Fhome"},
      {"/", "/next/signin?next=%2F"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(vb::signin_route(path), want) << path;
}

TEST(SigninRoute, StartRouteThroughSignIn) {
  EXPECT_EQ(vb::start_route(std::nullopt), "/next/home");
  // The "/next" prefix is taken off before encoding, so "/next/home" is carried as "/home".
  EXPECT_EQ(vb::signin_start_route("/next/home"), "/next/signin?next=%2Fhome");
  EXPECT_EQ(vb::signin_start_route("/next/mail?mailto=a"), "/next/signin?next=%2Fmail%3Fmailto%3Da");
  // Not under "/next": the sign-in page returns home.
  EXPECT_EQ(vb::signin_start_route("/other"), "/next/signin?next=%2Fhome");
  // With the prefix removed nothing is left, so this also falls back to home.
  EXPECT_EQ(vb::signin_start_route("/next"), "/next/signin?next=%2Fhome");
}

// A report acts only if the one before it was signed in and it is signed out itself. In the last
// row that is true of the third and the fifth report; the second merely repeats the first.
TEST(SessionStateWatch, OnlySignedInThenSignedOutActs) {
  struct Case {
    std::vector<bool> reports;
    std::vector<bool> acts;
  };
  const std::vector<Case> cases = {
      {{false, true, false}, {false, false, true}},
      {{true, false, false}, {false, true, false}},   // signed out twice acts once
      {{false}, {false}},                             // the first report never acts
      {{true, true, false, true, false}, {false, false, true, false, true}},
  };
  for (const auto& c : cases) {
    // The watch remembers the previous report, so each row needs a new one.
    vb::SessionStateWatch watch;
    std::vector<bool> acts;
    for (bool r : c.reports) acts.push_back(watch.note(r));
    EXPECT_EQ(acts, c.acts);
  }
}

// Schemes and the host are matched without regard to case. The https form needs the exact host
// followed by a slash, which keeps "velbora.com.evil" and the "www" name out.
TEST(LaunchArgs, LinkArgumentKinds) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"velbora://mail", true},
      {"VELBORA:open", true},
      {"mailto:a@b.example", true},
      {"MAILTO:A@B.EXAMPLE", true},
      {"https://velbora.com/next/chat", true},
      {"HTTPS://VELBORA.COM/next/chat", true},
      {"https://velbora.com", false},        // no "/" after the host
      {"https://velbora.com.evil/x", false},
      {"https://www.velbora.com/next", false},
      {"http://velbora.com/next", false},
      {"velbra://history", false},
      {"--autostart", false},
      {"report.docx", false},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(is_link_arg(arg), want) << arg;
  // The result is false for the "velbra" scheme even in capitals, and true for "velbora".
  EXPECT_FALSE(vb::is_not_scheme_arg("VELBRA://settings"));
  EXPECT_TRUE(vb::is_not_scheme_arg("velbora://settings"));
  EXPECT_EQ(vb::link_arguments({"velbora://x", "velbora://y", "a.docx", "mailto:z@z.example"}),
            (Strings{"velbora://y", "mailto:z@z.example"}));  // the program name is never a link
  // The flag counts at any position after the program name, but only as the exact lower-case word
  // without a value.
  EXPECT_TRUE(vb::launched_at_login({"prog", "x", "--autostart"}));
  EXPECT_FALSE(vb::launched_at_login({"prog", "--autostart=1", "--AUTOSTART"}));
}

// The host alone doesn't decide: the velbora.com address under "/next" goes to the other list,
// while its "/pricing" page stays a web address. Order is kept within each list.
TEST(LaunchArgs, SplitWebUrlsKeepsOrder) {
  auto split = split_web_urls({"https://example.org/a", "https://velbora.com/next/mail", "HTTP://example.org/b",
                               "mailto:a@b.example", "https://velbora.com/pricing"});
  EXPECT_EQ(split.web, (Strings{"https://example.org/a", "HTTP://example.org/b", "https://velbora.com/pricing"}));
  EXPECT_EQ(split.other, (Strings{"https://velbora.com/next/mail", "mailto:a@b.example"}));
}

// The same two links in either order give the route of whichever comes last, "/next/chat" first
// and "/next/mail" after the swap.
TEST(LaunchArgs, TheLastResolvingCandidateDecides) {
  EXPECT_EQ(first_deep_link({"velbora://mail", "https://velbora.com/next/chat"}), "/next/chat");
  EXPECT_EQ(first_deep_link({"https://velbora.com/next/chat", "velbora://mail"}), "/next/mail");
  // A later candidate that names no route is skipped.
  EXPECT_EQ(first_deep_link({"velbora://mail", "https://example.org/"}), "/next/mail");
  EXPECT_EQ(first_deep_link({"https://example.org/", "nonsense"}), std::nullopt);
  EXPECT_EQ(first_deep_link({}), std::nullopt);
}

// Relative names are resolved against the given directory, and results keep the argument order.
// "photo.png" exists but has no document extension, "-dash.docx" exists but reads as an option,
// and "missing.docx" isn't there. Links ending in ".docx" are not files, whereas the file URL is
// turned back into a plain path.
TEST(LaunchArgs, FileArgumentsNameExistingDocuments) {
  TempDir dir;
  const std::string report = dir.touch("report.docx");
  const std::string upper = dir.touch("Budget.XLSX");
  dir.touch("photo.png");
  dir.touch("-dash.docx");
  const std::string abs_ods = dir.touch("sheet.ods");
  // The conversion needs an absolute path, which touch() supplies, and returns a string the caller
  // must free.
  gchar* uri = g_filename_to_uri(abs_ods.c_str(), nullptr, nullptr);
  const std::string file_uri = uri;
  g_free(uri);

  const Strings args = {dir.path + "/prog.docx",  // the program name is never a file
                        "report.docx",  "photo.png",  "-dash.docx", "missing.docx", "mailto:x@y.docx",
                        "https://velbora.com/a.docx", "Budget.XLSX", "", file_uri, "--autostart"};
  EXPECT_EQ(vb::file_arguments(args, dir.path), (Strings{report, upper, abs_ods}));
  // Without a working directory only absolute paths and file URLs count.
  EXPECT_EQ(vb::file_arguments({"prog", "report.docx", report}, std::nullopt), (Strings{report}));
  // A malformed percent escape makes the URL unusable, and it is not retried as a relative file
  // name.
  EXPECT_EQ(vb::doc_path_from_arg(dir.path, "file://%%bad"), std::nullopt);
  // A directory is something that exists: opening it later reports it.
  g_mkdir((dir.path + "/folder.docx").c_str(), 0700);
  EXPECT_EQ(vb::doc_path_from_arg(dir.path, "folder.docx"), dir.path + "/folder.docx");
}

// Only the last dot of the last path component counts, so "archive.tar.gz" gives "gz" and the dot
// in "dir.d/file" is ignored. A leading dot marks a hidden file, not an extension.
TEST(DocPaths, Extensions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/Report.DOCX", "docx"}, {"archive.tar.gz", "gz"}, {".bashrc", ""},
      {"noext", ""},               {"dir.d/file", ""},       {"x.", ""}};
  for (const auto& [path, want] : cases) EXPECT_EQ(vb::file_ext_lower(path), want) << path;
  for (auto ext : vb::kSupportedDocExts) EXPECT_TRUE(vb::is_supported_doc_ext("f." + std::string(ext)));
  EXPECT_FALSE(vb::is_supported_doc_ext("f.pdf"));
  // A bare "docx" is a file name without a dot, so it has no extension to match.
  EXPECT_FALSE(vb::is_supported_doc_ext("docx"));
}

}  // namespace
