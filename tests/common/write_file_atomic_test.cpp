/*
 * Checks that a file is replaced as a whole: its bytes and mode afterwards, where the temporary
 * file goes and what it is called, the error texts, and two writers at once. The fixture gives
 * each test a new folder of its own and removes it at the end. Several tests list that folder for
 * names they did not expect, since a temporary file left behind would show up there.
 */
#include "common/write_file_atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace {

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vb-atomic-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override {
    // Owner rights are added back first, because a folder without them could not be listed or
    // emptied.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Follows links and keeps the permission bits with setuid, setgid and sticky. A failed stat
  // gives 0, which matches none of the modes expected here.
  static mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  // Every entry of the folder besides the given ones.
  std::vector<std::string> leftovers(std::initializer_list<std::string> expected) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
    }
    return out;
  }
  fs::path dir_;
};

TEST_F(AtomicWrite, NewTargetGetsBytesAndUmaskMode) {
  // With this mask a new file of mode 0666 becomes 0640. The mask belongs to the whole process, so
  // it is put back before an assertion can leave the test.
  const mode_t old = umask(027);
  auto s = vb::write_file_atomic(at("Report.docx"), std::string_view("hello"));
  umask(old);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(read(at("Report.docx")), "hello");
  EXPECT_EQ(mode_of(at("Report.docx")), 0640u);
  EXPECT_TRUE(leftovers({"Report.docx"}).empty());
}

TEST_F(AtomicWrite, ExistingTargetKeepsItsModeAndEmptyContentWorks) {
  std::ofstream(at("secret.bin")) << "old content";
  fs::permissions(at("secret.bin"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(vb::write_file_atomic(at("secret.bin"), std::string_view("")));
  EXPECT_EQ(read(at("secret.bin")), "");
  EXPECT_EQ(mode_of(at("secret.bin")), 0600u);
  std::ofstream(at("shared.txt")) << "x";
  // 0754 has execute bits, which a plain 0666 under a mask cannot give, so the mode must come from
  // the old file.
  fs::permissions(at("shared.txt"), static_cast<fs::perms>(0754));
  ASSERT_TRUE(vb::write_file_atomic(at("shared.txt"), std::string_view("new")));
  EXPECT_EQ(mode_of(at("shared.txt")), 0754u);
  EXPECT_TRUE(leftovers({"secret.bin", "shared.txt"}).empty());
}

// The two halves treat the link differently: the mode is read through it, but the rename replaces
// the link itself. The file it pointed to keeps its content.
TEST_F(AtomicWrite, SymbolicLinkIsReplacedWithTheModeOfItsTarget) {
  std::ofstream(at("real.txt")) << "untouched";
  fs::permissions(at("real.txt"), static_cast<fs::perms>(0604));
  fs::create_symlink(at("real.txt"), at("link.txt"));
  ASSERT_TRUE(vb::write_file_atomic(at("link.txt"), std::string_view("via link")));
  EXPECT_FALSE(fs::is_symlink(at("link.txt")));
  EXPECT_EQ(read(at("link.txt")), "via link");
  EXPECT_EQ(mode_of(at("link.txt")), 0604u);
  EXPECT_EQ(read(at("real.txt")), "untouched");
}

TEST_F(AtomicWrite, BareFileNameWritesInTheCurrentFolder) {
  const fs::path cwd = fs::current_path();
  // The current folder is shared by the whole process, so it is restored before anything is
  // asserted.
  fs::current_path(dir_);
  auto s = vb::write_file_atomic("plain.txt", std::string_view("here"));
  fs::current_path(cwd);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(read(at("plain.txt")), "here");
  EXPECT_TRUE(leftovers({"plain.txt"}).empty());
}

// The temporary file goes into the target's own folder, since a rename cannot cross file systems.
// Its name is based on the last part of the path.
TEST_F(AtomicWrite, TemporaryNames) {
  using vb::atomic_write_detail::temp_place;
  struct Case {
    std::string path, dir, name;
  };
  // A trailing slash or "/." is dropped before the split, so "/a/b/" gives "/a" and "b". A path
  // ending in ".." or the bare root has no usable name and gets "document". Bytes that are not
  // valid UTF-8 become U+FFFD, written ef bf bd: a surrogate such as ed a0 80 gives three marks,
  // because a0 cannot follow ed and each byte then counts alone.
  const Case cases[] = {
      {"/a/b/Report.docx", "/a/b", "Report.docx"},
      {"Report.docx", ".", "Report.docx"},
      {"/top.txt", "/", "top.txt"},
      {"/a/b/..", "/a/b", "document"},
      {"..", ".", "document"},
      {"/", ".", "document"},
      {"/a/b/", "/a", "b"},
      {"/a/b/.", "/a", "b"},
      {"/a/bad\xff.txt", "/a", "bad\xef\xbf\xbd.txt"},
      {"/a/Gr\u00fc\u00dfe \U0001f600.txt", "/a", "Gr\u00fc\u00dfe \U0001f600.txt"},
      // A cut-off character is one mark; bytes that start nothing one each.
      {"/a/x\xe2\x82.txt", "/a", "x\xef\xbf\xbd.txt"},
      {"/a/x\xf0\x9f\x98", "/a", "x\xef\xbf\xbd"},
      {"/a/\xed\xa0\x80", "/a", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"/a/\xc0\xaf\xe2\x82\xac", "/a", "\xef\xbf\xbd\xef\xbf\xbd\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    auto p = temp_place(c.path);
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
  }
}

// The replacement mark is for the temporary name only; the finished file must carry the raw byte
// ff.
TEST_F(AtomicWrite, InvalidUtf8NameKeepsTheTargetName) {
  const std::string target = at("bad\xff.txt");
  ASSERT_TRUE(vb::write_file_atomic(target, std::string_view("bytes")));
  EXPECT_EQ(read(target), "bytes");
  EXPECT_TRUE(leftovers({"bad\xff.txt"}).empty());
}

// Failures that fail for root too: nothing is left behind and the error is
// the system's.
TEST_F(AtomicWrite, FailuresLeaveNothingBehind) {
  std::ofstream(at("file")) << "a regular file";
  auto s = vb::write_file_atomic(at("file") + "/child.txt", std::string_view("x"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read(at("file")), "a regular file");

  s = vb::write_file_atomic(at("missing/child.txt"), std::string_view("x"));
  EXPECT_EQ(s.error(), "No such file or directory (os error 2)");

  fs::create_directory(at("folder"));
  // This one fails late: the new file can be written beside the folder and only the rename over it
  // is refused, so the temporary file has to be cleaned up.
  s = vb::write_file_atomic(at("folder"), std::string_view("x"));
  EXPECT_EQ(s.error(), "Is a directory (os error 21)") << "rename over a folder";
  EXPECT_TRUE(fs::is_directory(at("folder")));

  s = vb::write_file_atomic(at("folder/.."), std::string_view("x"));
  EXPECT_FALSE(s);
  EXPECT_TRUE(leftovers({"file", "folder"}).empty());
  // For "folder/.." the temporary place is inside "folder" under the name "document", so a
  // leftover would be there and not in the list checked above.
  EXPECT_TRUE(fs::is_empty(at("folder")));
}

// Each thread writes 1 MiB of a single letter ten times to one target. Whichever rename comes last
// wins, but a temporary file shared by both writers could show as mixed letters or a failed write.
TEST_F(AtomicWrite, ConcurrentWritersNeverMixContent) {
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  std::thread t1([&] {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(vb::write_file_atomic(at("t.bin"), std::string_view(a)));
  });
  std::thread t2([&] {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(vb::write_file_atomic(at("t.bin"), std::string_view(b)));
  });
  t1.join();
  t2.join();
  const std::string got = read(at("t.bin"));
  EXPECT_TRUE(got == a || got == b);
  EXPECT_TRUE(leftovers({"t.bin"}).empty());
}

}  // namespace
