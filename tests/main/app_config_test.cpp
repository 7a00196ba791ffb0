// The built-in configuration values, the package description, the window
// icon and the build tool's handling of bad input.

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "main/app_config.h"
#include "common/build_config.h"
#include "platform/gobj.h"

namespace vb::app_config {
// Declared by hand, so name, namespace and return type must match the definition that is linked
// in.
const PageSet& fixture_page_set();
}

namespace {

using namespace vb::app_config;
namespace fs = std::filesystem;

// An owned string, so that it can be joined to the expected texts with +.
const std::string kOrigin(vb::build::kServiceOrigin);

// The whole text is compared, so a directive added, dropped or moved fails here. The origin comes
// last, with no semicolon after it.
TEST(AppConfig, PolicyIsTheFixedTextWithTheServiceOrigin) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
            "script-src 'self'; connect-src 'self' " +
                kOrigin);
}

TEST(AppConfig, ModuleSettings) {
  const auto settings = module_settings();
  vb::GStr pubkey(g_base64_encode(reinterpret_cast<const guchar*>(vb::build::kUpdatePublicKey.data()),
                                  vb::build::kUpdatePublicKey.size()));
  // The dump is compared as text, which fixes the members' order and the absence of spaces as well
  // as the values.
  EXPECT_EQ(settings.dump(), R"({"deep-link":{"desktop":{"schemes":["velbora"]}},"updater":{"endpoints":[")" +
                                 kOrigin + R"(/desktop/latest.json"],"pubkey":")" + pubkey.get() +
                                 R"(","windows":{"installMode":"passive"}}})");
  // The updater takes the key file's text, base64-encoded.
  const std::string key = settings["updater"]["pubkey"];
  // Base64 turns every 3 bytes into 4 characters, so 152 characters are 38 groups and stand for
  // 112 to 114 bytes of key text.
  EXPECT_EQ(key.size(), 152u);
  gsize len = 0;
  vb::GStr decoded(reinterpret_cast<char*>(g_base64_decode(key.c_str(), &len)));
  // Compared by the decoded length, not up to a first zero byte.
  EXPECT_EQ(std::string_view(decoded.get(), len), vb::build::kUpdatePublicKey);
}

TEST(AppConfig, ContextHoldsTheConfigurationPackageAndIcon) {
  auto context = build_context(fixture_page_set());
  ASSERT_TRUE(context.ok()) << context.error();
  const AppConfig& config = context->config;
  EXPECT_EQ(config.product_name, "Velbora");
  EXPECT_EQ(config.version, "1.4.3");
  EXPECT_EQ(config.identifier, "com.velbora.desktop");
  EXPECT_EQ(config.content_security_policy, content_security_policy());
  // The order matters here, because the permissions are matched to these names by index further
  // down.
  EXPECT_EQ(config.capabilities, (std::vector<std::string>{"remote-velbora", "quick-window", "doc-window",
                                                          "doc-tabs", "engine-pack", "browser-chrome",
                                                          "browser-pages"}));
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config.module_settings, module_settings());
  // Compares addresses: the context points to the page set it was given and holds no copy, so the
  // set must outlive it.
  EXPECT_EQ(context->pages, &fixture_page_set());
  // Sizes first, since the loop indexes both lists with the same i.
  ASSERT_EQ(context->permissions.size(), config.capabilities.size());
  for (std::size_t i = 0; i < config.capabilities.size(); ++i) {
    EXPECT_EQ(context->permissions[i].identifier, config.capabilities[i]);
  }

  const PackageInfo& package = context->package;
  EXPECT_EQ(package.name, "Velbora");
  EXPECT_EQ(package.version_text, "1.4.3");
  EXPECT_EQ(package.version.major, 1u);
  EXPECT_EQ(package.version.minor, 4u);
  EXPECT_EQ(package.version.patch, 3u);
  EXPECT_TRUE(package.version.pre.empty());
  EXPECT_TRUE(package.version.build.empty());
  EXPECT_EQ(package.authors, std::vector<std::string>{"Velbora"});
  EXPECT_EQ(package.description, "Velbora desktop app");

  EXPECT_EQ(context->window_icon.width, 32u);
  EXPECT_EQ(context->window_icon.height, 32u);
  // 32 by 32 pixels with 4 bytes each make 4096.
  EXPECT_EQ(context->window_icon.rgba.size(), 4096u);
}

// The icon's pixels, decoded again by ImageMagick, must be the embedded ones.
TEST(AppConfig, WindowIconIsTheDecodedPng) {
  // Writes the bare pixels to standard output, four 8-bit channels each and no header, which is
  // the layout of the embedded icon.
  const std::string cmd = "convert '" + std::string(VB_SOURCE_DIR) + "/icons/32x32.png' -depth 8 rgba:- 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string pixels;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) pixels.append(buf, n);
  // A shell that cannot find the program exits with a status other than zero, so the test is
  // skipped there and does not fail.
  if (pclose(pipe) != 0 || pixels.empty()) GTEST_SKIP() << "ImageMagick is not available";
  const WindowIcon icon = default_window_icon();
  // Must stop the test on a mismatch, because std::equal with three iterators reads as many bytes
  // from the second range as the first one has.
  ASSERT_EQ(pixels.size(), icon.rgba.size());
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(),
                         reinterpret_cast<const unsigned char*>(pixels.data())));
  // A drawn icon, not a blank square: opaque blue and white both occur.
  bool blue = false, white = false;
  // Steps one pixel at a time: red, green, blue and alpha are at i to i + 3.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    blue = blue || (icon.rgba[i + 2] > 200 && icon.rgba[i] < 60 && icon.rgba[i + 3] == 255);
    white = white || (icon.rgba[i] == 255 && icon.rgba[i + 1] == 255 && icon.rgba[i + 2] == 255 &&
                      icon.rgba[i + 3] == 255);
  }
  EXPECT_TRUE(blue);
  EXPECT_TRUE(white);
}

// Zeros in front are refused in numbers, as in "01.4.3" and "1.4.3-01", but allowed in "0a", which
// is not a number, and in build data such as "001". The twenty-digit major number is refused
// because it does not fit 64 bits, whose largest value is about 1.8e19.
TEST(AppConfig, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  } const cases[] = {
      {"1.4.3", true, 1, 4, 3, "", ""},
      {"0.0.0", true, 0, 0, 0, "", ""},
      {"10.20.30-beta.1+exp.sha.5114f85", true, 10, 20, 30, "beta.1", "exp.sha.5114f85"},
      {"1.0.0-0a.x-y", true, 1, 0, 0, "0a.x-y", ""},
      {"1.0.0+001", true, 1, 0, 0, "", "001"},
      {"1.4", false, 0, 0, 0, "", ""},
      {"1.4.3.2", false, 0, 0, 0, "", ""},
      {"01.4.3", false, 0, 0, 0, "", ""},
      {"1.4.3-01", false, 0, 0, 0, "", ""},
      {"1.4.3-", false, 0, 0, 0, "", ""},
      {"1.4.3+", false, 0, 0, 0, "", ""},
      {"1.4.3-a..b", false, 0, 0, 0, "", ""},
      {"1.4.3-a_b", false, 0, 0, 0, "", ""},
      {"v1.4.3", false, 0, 0, 0, "", ""},
      {" 1.4.3", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
      {"99999999999999999999.0.0", false, 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    // Has to end the test on a mismatch, since the lines below read either the error or the value.
    ASSERT_EQ(v.ok(), c.ok);
    if (!c.ok) {
      // The input is quoted unchanged, blanks included; the empty text gives two backticks side by
      // side.
      EXPECT_EQ(v.error(), "invalid version `" + std::string(c.text) + "`");
      continue;
    }
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

// The build tool refuses what it cannot read, says why, and leaves no
// generated file behind for the compiler to pick up.
TEST(EmbedTool, BadInputFailsClearlyAndWritesNothing) {
  // The process id keeps runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("vb-embed-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path not_png = dir / "icon.png";
  { std::FILE* f = std::fopen(not_png.c_str(), "wb"); std::fputs("not a png", f); std::fclose(f); }
  // An ordinary file, given below where the pages command expects a directory.
  const fs::path plain_file = dir / "plain";
  { std::FILE* f = std::fopen(plain_file.c_str(), "wb"); std::fclose(f); }
  struct Case {
    std::string args;
  } const cases[] = {
      {"icon '" + not_png.string() + "' '" + (dir / "out1.cpp").string() + "'"},
      {"icon '" + (dir / "missing.png").string() + "' '" + (dir / "out2.cpp").string() + "'"},
      {"pages '" + plain_file.string() + "' '" + (dir / "out3.cpp").string() + "' f https://velbora.com"},
      {"pages"},
      // The origin is written into scripts: nothing but a scheme, host and port.
      {"pages '" + dir.string() + "' '" + (dir / "out5.cpp").string() + "' f"},
      {"pages '" + dir.string() + "' '" + (dir / "out6.cpp").string() + "' f \"https://x.test'+alert(1)+'\""},
      {"pages '" + dir.string() + "' '" + (dir / "out7.cpp").string() + "' f velbora.com"},
      {"pages '" + dir.string() + "' '" + (dir / "out8.cpp").string() + "' f https://"},
  };
  // Counts the cases so that case n is checked against out<n>.cpp. The bare "pages" case names no
  // output but still uses up number 4, which is why the next one writes to out5. A new case must
  // keep to this numbering.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ++n;
    // Error output is joined to standard output, because the pipe carries only the latter and the
    // message is checked below.
    const std::string cmd = std::string("'") + VB_EMBED_PAGES + "' " + c.args + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[512];
    for (std::size_t k; (k = fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, k);
    EXPECT_NE(pclose(pipe), 0);
    EXPECT_FALSE(output.empty());
    EXPECT_FALSE(fs::exists(dir / ("out" + std::to_string(n) + ".cpp")));
    // The temporary file must not be left behind either.
    EXPECT_FALSE(fs::exists(dir / ("out" + std::to_string(n) + ".cpp.tmp")));
  }
  fs::remove_all(dir);
}

}  // namespace
