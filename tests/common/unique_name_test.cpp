#include "common/unique_name.h"

#include <gtest/gtest.h>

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

}  // namespace
