// Display-free decisions of application windows: the shared encoders, the
// permission answers and where a download lands, on real files.
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "main/app_downloads.h"
#include "main/app_permissions.h"
#include "common/encoding.h"

namespace {

using vb::platform::Decision;
using vb::platform::DownloadRequest;
using vb::platform::PermissionAnswer;
using vb::platform::PermissionKind;

// Both encoders work on bytes, not characters, and differ in letter case: hex digits come out
// lower case, percent escapes upper case. The accented letter is two UTF-8 bytes and so gives two
// escapes, %C3%A9.
TEST(Encoding, HexAndPercent) {
  EXPECT_EQ(vb::hex_encode(std::vector<std::uint8_t>{0, 15, 255}), "000fff");
  EXPECT_EQ(vb::hex_encode(std::vector<std::uint8_t>{}), "");
  // The length is given explicitly, and 0xab is above 0x7f: a signed char widened without a cast
  // would print more than two digits here.
  EXPECT_EQ(vb::hex_encode(std::string_view("\x10\xab", 2)), "10ab");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a b/\xc3\xa9", "a%20b%2F%C3%A9"},
      {"-._~", "-._~"},
      {"AZaz09", "AZaz09"},
      {"", ""},
      {"100%+?&=#", "100%25%2B%3F%26%3D%23"},
      {"\x7f\x01", "%7F%01"},
  };
  for (const auto& c : cases) EXPECT_EQ(vb::percent_encode(c.in), c.out) << c.in;
}

// The answer depends on the page's scheme and host together with the kind asked for. On the
// service's own two hosts the devices and notifications are allowed and the rest is left to the
// engine. Elsewhere device kinds are denied outright, while notifications from the office host
// still get Default. The last row shows that the right host over plain http is not enough.
TEST(AppPermissions, DevicesOnlyForTheServicePage) {
  const std::optional<std::string> app = "https://velbora.com/next/chat";
  const std::optional<std::string> www = "https://www.velbora.com/next/chat";
  const std::optional<std::string> office = "https://office.velbora.com/doc";
  const std::optional<std::string> own = "vbapp://localhost/index.html";
  // Stays empty: a page whose URL is not known is denied the camera.
  const std::optional<std::string> unreadable;
  struct Case {
    std::optional<std::string> url;
    PermissionKind kind;
    PermissionAnswer want;
  } cases[] = {
      {app, PermissionKind::Camera, PermissionAnswer::Allow},
      {www, PermissionKind::Microphone, PermissionAnswer::Allow},
      {app, PermissionKind::DisplayCapture, PermissionAnswer::Allow},
      {app, PermissionKind::Notifications, PermissionAnswer::Allow},
      {app, PermissionKind::Geolocation, PermissionAnswer::Default},
      {app, PermissionKind::PointerLock, PermissionAnswer::Default},
      {app, PermissionKind::Other, PermissionAnswer::Default},
      {office, PermissionKind::Camera, PermissionAnswer::Deny},
      {office, PermissionKind::DisplayCapture, PermissionAnswer::Deny},
      {office, PermissionKind::Notifications, PermissionAnswer::Default},
      {own, PermissionKind::Microphone, PermissionAnswer::Deny},
      {unreadable, PermissionKind::Camera, PermissionAnswer::Deny},
      {std::string("http://velbora.com/next/chat"), PermissionKind::Camera, PermissionAnswer::Deny},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vb::decide_permission(c.url, c.kind), c.want) << c.url.value_or("(none)") << " " << int(c.kind);
}

// Gives each test a fresh temporary directory to act as the Downloads folder, so the names already
// taken are exactly those the test made.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vb-dl-XXXXXX";
    // mkdtemp writes the final name into its argument, which is why the template is a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // The temporary stream is destroyed at the end of the statement, so the file is on disk before
  // the next decide call looks for it.
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  vb::platform::DownloadAnswer decide(const std::string& url, const std::string& proposed) {
    return vb::decide_download(DownloadRequest{url, proposed}, dir_);
  }
  std::string dir_;
};

// A blob URL is judged by the origin inside it, so the same form passes for the service and fails
// for the program's own pages. Other subdomains, such as the mail host, are refused like foreign
// sites.
TEST_F(Downloads, WhichDownloadsAreAccepted) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://velbora.com/files/a.pdf", true},
      {"https://www.velbora.com/files/a.pdf", true},
      {"blob:https://velbora.com/5f0c7a0e-1111-2222-3333-444455556666", true},
      {"blob:vbapp://localhost/5f0c7a0e", false},
      {"blob:https://example.org/5f0c7a0e", false},
      {"https://example.org/a.pdf", false},
      {"https://mail.velbora.com/a.pdf", false},
      {"http://velbora.com/a.pdf", false},
      {"data:text/plain,hi", false},
      {"vbapp://localhost/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The proposed path is the same for each row, so the URL alone makes the difference.
    auto a = decide(c.url, "/elsewhere/a.pdf");
    EXPECT_EQ(a.decision == Decision::Allow, c.allowed) << c.url;
    if (!c.allowed) EXPECT_TRUE(a.destination.empty()) << c.url;
  }
}

// Only the last component of the proposed path counts; the folder is replaced by dir_. With
// report.pdf taken the number goes before the extension, and the first free number wins.
TEST_F(Downloads, FreeNamesInTheDownloadsFolder) {
  const std::string url = "https://velbora.com/files/x";
  EXPECT_EQ(decide(url, "/proposed/report.pdf").destination, dir_ + "/report.pdf");
  touch("report.pdf");
  EXPECT_EQ(decide(url, "/proposed/report.pdf").destination, dir_ + "/report (1).pdf");
  touch("report (1).pdf");
  EXPECT_EQ(decide(url, "/proposed/report.pdf").destination, dir_ + "/report (2).pdf");
  // No file name in the proposal: "download".
  EXPECT_EQ(decide(url, "").destination, dir_ + "/download");
  // Asking again gives plain "download" again, so a decision by itself does not take the name; a
  // file on disk does.
  EXPECT_EQ(decide(url, "/proposed/").destination, dir_ + "/download");
  // Used as a name, ".." would point at the parent of the folder, so it counts as no name.
  EXPECT_EQ(decide(url, "/proposed/..").destination, dir_ + "/download");
  // A dangling link takes the name: writing there would land wherever it points.
  ASSERT_EQ(symlink((dir_ + "/nowhere/target").c_str(), (dir_ + "/link.txt").c_str()), 0);
  // A check that follows links would report this name as free, because the target is missing. The
  // link itself has to be looked at.
  EXPECT_EQ(decide(url, "/p/link.txt").destination, dir_ + "/link (1).txt");
}

// The search for a free name ends at 999. With the plain name and all 999 numbered ones present,
// the download is denied and no destination is given.
TEST_F(Downloads, AllNumberedNamesTakenIsRefusedNotOverwritten) {
  touch("full.txt");
  for (int n = 1; n <= 999; ++n) touch("full (" + std::to_string(n) + ").txt");
  auto a = decide("https://velbora.com/files/full.txt", "/p/full.txt");
  EXPECT_EQ(a.decision, Decision::Deny);
  EXPECT_TRUE(a.destination.empty());
}

// The body shows the last path component, and a path ending in a slash has none, so it falls back
// to "File". A reveal path is given for a finished download with a known path; a failed one gets
// none even though its path is known.
TEST(DownloadNotices, Texts) {
  auto ok = vb::download_notice({"https://velbora.com/f", std::string("/home/u/Downloads/report (1).pdf"), true});
  EXPECT_EQ(ok.title, "Download complete");
  EXPECT_EQ(ok.body, "report (1).pdf saved to Downloads");
  EXPECT_EQ(ok.reveal_path, std::optional<std::string>("/home/u/Downloads/report (1).pdf"));
  auto nameless = vb::download_notice({"https://velbora.com/f", std::nullopt, true});
  EXPECT_EQ(nameless.body, "File saved to Downloads");
  EXPECT_EQ(nameless.reveal_path, std::nullopt);
  EXPECT_EQ(vb::download_notice({"u", std::string("/dir/"), true}).body, "File saved to Downloads");
  auto failed = vb::download_notice({"https://velbora.com/f", std::string("/x/y.pdf"), false});
  EXPECT_EQ(failed.title, "Download failed");
  EXPECT_EQ(failed.body, "The file could not be saved.");
  EXPECT_EQ(failed.reveal_path, std::nullopt);
}

}  // namespace
