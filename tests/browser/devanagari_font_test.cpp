// The interface speaks Nepali and Hindi: every Devanagari text of the
// program's own pages and menus must be drawn with a font that has its
// glyphs, not as empty boxes. The texts are taken from the shipped sources,
// and laid out as the toolkit and the web views lay out text, through
// fontconfig's choice for the pages' own font families.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/gobj.h"
#include "support/temp_files.h"

namespace {

namespace fs = std::filesystem;

bool is_devanagari(gunichar c) { return c >= 0x0900 && c <= 0x097F; }

// Every run of Devanagari letters (with the spaces inside it) in `text`.
void collect_devanagari(const std::string& text, std::set<std::string>& runs) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return;
  std::string run;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (is_devanagari(c) || (c == ' ' && !run.empty())) {
      run.append(p, g_utf8_next_char(p) - p);
      continue;
    }
    while (!run.empty() && run.back() == ' ') run.pop_back();
    if (!run.empty()) runs.insert(run);
    run.clear();
  }
  if (!run.empty()) runs.insert(run);
}

std::set<std::string> shipped_devanagari() {
  std::set<std::string> runs;
  const fs::path root = VB_SOURCE_DIR;
  for (const fs::path& dir : {root / "dist" / "browser", root / "src" / "browser"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const auto ext = entry.path().extension();
      if (ext == ".js" || ext == ".html" || ext == ".cpp")
        collect_devanagari(vb::test::read_text(entry.path()), runs);
    }
  }
  return runs;
}

// Glyphs that no installed font could give, for `text` in `family`.
int unknown_glyphs(const std::string& family, const std::string& text) {
  vb::GPtr<PangoFontMap> map(pango_cairo_font_map_new());
  vb::GPtr<PangoContext> context(pango_font_map_create_context(map.get()));
  vb::GPtr<PangoLayout> layout(pango_layout_new(context.get()));
  PangoFontDescription* font = pango_font_description_from_string((family + " 14px").c_str());
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  return pango_layout_get_unknown_glyphs_count(layout.get());
}

TEST(DevanagariFont, EveryNepaliAndHindiTextHasItsGlyphs) {
  const std::set<std::string> runs = shipped_devanagari();
  // The language buttons and the language names at least.
  ASSERT_TRUE(runs.count("ने") && runs.count("हि") && runs.count("नेपाली") && runs.count("हिन्दी"));
  for (const char* family : {"system-ui", "sans-serif", "serif"}) {
    SCOPED_TRACE(family);
    for (const auto& text : runs) EXPECT_EQ(unknown_glyphs(family, text), 0) << text;
  }
}

}  // namespace
