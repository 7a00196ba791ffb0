#include "common/unique_name.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/temp_files.h"

namespace fs = std::filesystem;

namespace {

class UniqueName : public ::testing::Test {
 protected:
  void touch(const std::string& name) { vb::test::write_text(dir_.path() / name, "x"); }
  std::string at(const std::string& name) const { return dir_.at(name); }
  vb::test::TempDir dir_{"vb-unique"};
};

TEST_F(UniqueName, NumbersBeforeTheLastExtension) {
  EXPECT_EQ(vb::unique_download_path(at("report.pdf")), at("report.pdf"));
  touch("report.pdf");
  touch("report (1).pdf");
  EXPECT_EQ(vb::unique_download_path(at("report.pdf")), at("report (2).pdf"));
  touch("archive.tar.gz");
  EXPECT_EQ(vb::unique_download_path(at("archive.tar.gz")), at("archive.tar (1).gz"));
  touch("Makefile");
  EXPECT_EQ(vb::unique_download_path(at("Makefile")), at("Makefile (1)"));
  touch(".bashrc");
  EXPECT_EQ(vb::unique_download_path(at(".bashrc")), at(".bashrc (1)"));
}

TEST_F(UniqueName, DanglingLinkIsNotFree) {
  touch("a.txt");
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "a (1).txt");
  EXPECT_EQ(vb::unique_download_path(at("a.txt")), at("a (2).txt"));
}

TEST_F(UniqueName, AllNumbersTakenGivesNothing) {
  touch("f.txt");
  for (int n = 1; n <= 999; ++n) touch("f (" + std::to_string(n) + ").txt");
  EXPECT_EQ(vb::unique_download_path(at("f.txt")), std::nullopt);
}

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A name the file system cannot take is shortened on a character boundary,
// and every numbered form fits too, so each download of it gets a file.
TEST_F(UniqueName, NamesTooLongForTheFolderAreShortenedToFit) {
  struct Case {
    const char* what;
    std::string name;
    std::string ext;  // what the result must end with
  } cases[] = {
      {"Devanagari", repeat("\u0915", 90) + ".pdf", ".pdf"},                   // 270 bytes + extension
      {"CJK", repeat("\u6587", 100) + ".tar.gz", ".gz"},                       // 300 bytes
      {"fits alone but not numbered", repeat("\u6587", 83) + ".txt", ".txt"},  // 253 bytes
      {"long extension is stem", repeat("a", 300) + "." + repeat("b", 17), ""},
  };
  for (const auto& c : cases) {
    std::string first;
    for (int copy = 0; copy < 3; ++copy) {
      const auto path = vb::unique_download_path(at(c.name));
      ASSERT_TRUE(path) << c.what;
      const std::string name = fs::path(*path).filename().string();
      EXPECT_LE(name.size(), 255u) << c.what;
      EXPECT_TRUE(g_utf8_validate(name.c_str(), -1, nullptr)) << c.what;
      if (!c.ext.empty()) EXPECT_TRUE(name.ends_with(c.ext)) << c.what << ": " << name;
      if (copy == 0)
        first = name;
      else
        EXPECT_EQ(name.substr(name.size() - c.ext.size() - 4, 4), " (" + std::to_string(copy) + ")")
            << c.what;
      // The file can be made there, and then the next download goes beside it.
      const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0) << c.what << ": " << std::strerror(errno);
      ::close(fd);
    }
    if (c.name.size() <= 255) EXPECT_EQ(first, c.name) << c.what;
  }
  // The stem gives way, not the extension: 251 bytes of it and ".pdf" make 255.
  EXPECT_EQ(fs::path(*vb::unique_download_path(at(repeat("z", 300) + ".pdf"))).filename().string(),
            repeat("z", 251) + ".pdf");
}

}  // namespace
