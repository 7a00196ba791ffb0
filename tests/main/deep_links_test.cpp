// The deep-link module: which launch carries a link, what its listeners get,
// and the handler registration in the user's own directories.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/app_config.h"
#include "main/deep_links.h"

namespace {

using Strings = std::vector<std::string>;

// Returns a marker text when the file can't be read, so a failed comparison shows the cause. GLib
// allocates the buffer, which is copied by its length and then freed here.
std::string read(const std::string& path) {
  gchar* text = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &text, &len, nullptr)) return "(missing)";
  std::string s(text, len);
  g_free(text);
  return s;
}

// Points both XDG base directories at a fresh temporary tree before each test body runs, so
// registration writes there and not into the real user's files. The two path helpers build on the
// same roots, so a test looks exactly where the module is expected to write.
class DeepLinksDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    // GLib replaces the X characters, creates the directory and hands over the returned string,
    // which is freed once copied.
    char* d = g_dir_make_tmp("vblinks-XXXXXX", nullptr);
    root_ = d;
    g_free(d);
    g_setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), TRUE);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    (void)!system(cmd.c_str());
  }
  std::string entry() const { return vb::DeepLinks::entry_path(root_ + "/data"); }
  std::string mimeapps() const { return vb::DeepLinks::mimeapps_path(root_ + "/config"); }
  std::string root_;
};

TEST(DeepLinks, SchemesComeFromTheBuiltInConfiguration) {
  EXPECT_EQ(vb::DeepLinks::schemes_from_settings(vb::app_config::module_settings()), Strings{"velbora"});
  // Settings without any scheme entry give an empty list, not an error.
  EXPECT_EQ(vb::DeepLinks::schemes_from_settings(nlohmann::ordered_json::object()), Strings{});
}

TEST(DeepLinks, OnlyALaunchWithExactlyOneOwnLinkCarriesIt) {
  vb::DeepLinks links({"velbora"}, "/opt/velbora/velbora");
  std::vector<std::pair<std::string, std::string>> events;
  // The listener is in place before the first launch is observed, so an event from any of the
  // rejected launches below would be recorded.
  links.listen([&](const std::string& e, const std::string& p) { events.emplace_back(e, p); });

  links.observe({"prog", "velbora://a", "velbora://b"});  // two links: none
  links.observe({"prog", "https://velbora.com/next/mail"});  // not an own scheme
  links.observe({"prog", "velbra://history"});
  links.observe({"prog"});
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(links.current().empty());

  links.observe({"prog", "VELBORA://Chat?x=1"});
  // Stops the test here if no event came, since the next lines index the first one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "deep-link://new-url");
  // Both sides are parsed before comparing, so spacing in the payload doesn't matter. Even a
  // single link travels as an array.
  EXPECT_EQ(nlohmann::json::parse(events[0].second), nlohmann::json::parse(R"(["velbora://Chat?x=1"])"));
  EXPECT_EQ(links.current(), Strings{"velbora://Chat?x=1"});
  // A later launch without a link keeps the last one.
  links.observe({"prog", "--autostart", "x"});
  EXPECT_EQ(links.current(), Strings{"velbora://Chat?x=1"});
}

TEST(DeepLinks, AnEventCarriesOnlyAnArrayOfUrls) {
  using Urls = std::optional<Strings>;
  // Links of other schemes are allowed in an event, unlike in a launch, and the order of the array
  // is kept.
  EXPECT_EQ(vb::deep_link_event_urls(R"(["VELBORA://Chat?x=1","https://velbora.com/next/mail"])"),
            (Urls{Strings{"velbora://Chat?x=1", "https://velbora.com/next/mail"}}));
  // An empty array is a valid event with no links, distinct from the nullopt given for a malformed
  // payload.
  EXPECT_EQ(vb::deep_link_event_urls("[]"), Urls{Strings{}});
  // Anything else is dropped whole: nothing of it reaches the windows.
  for (const char* payload : {R"(["velbora://a","not a url"])", R"(["velbora://a",1])", R"("velbora://a")",
                              R"({"url":"velbora://a"})", "[", ""})
    EXPECT_EQ(vb::deep_link_event_urls(payload), std::nullopt) << payload;
}

TEST_F(DeepLinksDirs, RegistrationWritesTheEntryAndTheDefaultHandler) {
  vb::DeepLinks links({"velbora"}, "/opt/Velbora Desktop/velbora");
  ASSERT_TRUE(links.register_scheme("velbora"));
  const std::string text = read(entry());
  // The program path contains a space, so it must be quoted in the Exec line, with the %u
  // placeholder outside the quotes. The line feeds in the pattern make it match the whole line.
  EXPECT_NE(text.find("\nExec=\"/opt/Velbora Desktop/velbora\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/velbora;\n"), std::string::npos) << text;

  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, mimeapps().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* def = g_key_file_get_string(file, "Default Applications", "x-scheme-handler/velbora", nullptr);
  // The value is a list, so the raw string read back ends in a semicolon. The comparison also
  // copes with a null result if the key is absent.
  EXPECT_STREQ(def, "com.velbora.desktop.url-handler.desktop;");
  g_free(def);
  g_key_file_unref(file);
  // "http" is not among the schemes given to the constructor, and registering it reports failure.
  EXPECT_FALSE(links.register_scheme("http"));
}

TEST_F(DeepLinksDirs, TheUsersOtherAssociationsAreKept) {
  // The directory has to exist first, because g_file_set_contents does not create parents.
  g_mkdir_with_parents((root_ + "/config").c_str(), 0700);
  const std::string before =
      "# my choices\n[Default Applications]\ntext/html=firefox.desktop\n"
      "x-scheme-handler/velbora=other.desktop;\n\n[Added Associations]\nimage/png=gimp.desktop;\n";
  ASSERT_TRUE(g_file_set_contents(mimeapps().c_str(), before.c_str(), -1, nullptr));
  vb::DeepLinks links({"velbora"}, "/usr/bin/velbora");
  ASSERT_TRUE(links.register_scheme("velbora"));
  const std::string after = read(mimeapps());
  EXPECT_NE(after.find("# my choices"), std::string::npos) << after;
  EXPECT_NE(after.find("text/html=firefox.desktop"), std::string::npos) << after;
  EXPECT_NE(after.find("image/png=gimp.desktop;"), std::string::npos) << after;
  // The own entry goes in front of the handler that was already there, so "other.desktop" stays in
  // the list as the next choice instead of being lost.
  EXPECT_NE(after.find("x-scheme-handler/velbora=com.velbora.desktop.url-handler.desktop;other.desktop;"),
            std::string::npos) << after;
  // A second start changes nothing.
  ASSERT_TRUE(links.register_scheme("velbora"));
  EXPECT_EQ(read(mimeapps()), after);
}

// When the existing file can't be parsed, registration returns false and leaves its bytes as they
// were, because rewriting it would destroy content the user may still want.
TEST_F(DeepLinksDirs, AListThatIsNotAKeyFileIsLeftAlone) {
  g_mkdir_with_parents((root_ + "/config").c_str(), 0700);
  const std::string broken = "this is not [a key file\n";
  ASSERT_TRUE(g_file_set_contents(mimeapps().c_str(), broken.c_str(), -1, nullptr));
  vb::DeepLinks links({"velbora"}, "/usr/bin/velbora");
  EXPECT_FALSE(links.register_scheme("velbora"));
  EXPECT_EQ(read(mimeapps()), broken);
}

}  // namespace
