/*
 * Checks the line typesetter through real Pango layouts, so the outcome depends on the fonts
 * fontconfig finds: Inter and the Noto faces have to be installed. The fixture makes a fresh
 * typesetter for each test. Tests then either compare logical widths from measureWidth or take a
 * layout from layoutLine and ask Pango about its runs, line count or ink. Tolerances in pixels
 * leave room for side bearings and rounding.
 */
#include "title/line_typesetter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace cameo {
namespace {

class LineTypesetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    typesetter_ = LineTypesetter::create();
    // A fatal failure in SetUp makes googletest skip the test body, which is why the tests
    // dereference typesetter_ without checking it.
    ASSERT_TRUE(typesetter_.has_value());
  }
  // Ink extents in pixels, relative to the layout's top-left corner.
  static PangoRectangle inkPx(PangoLayout* layout) {
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    return ink;
  }
  std::optional<LineTypesetter> typesetter_;
};

// The font Pango chose for the line's first run.
FontDescriptionPtr firstRunFont(PangoLayout* layout) {
  // The line must have at least one run, so the text may not be empty: runs->data is read without
  // a check. Line and run belong to the layout, while pango_font_describe returns a new
  // description, which the returned pointer frees.
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
  auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
  return FontDescriptionPtr(pango_font_describe(run->item->analysis.font));
}

TEST_F(LineTypesetterTest, UsesInterAtTheTwoDistinctWeights) {
  struct Case {
    LineWeight weight;
    PangoWeight expected;
  };
  for (const Case& c : {Case{LineWeight::Heavy, PANGO_WEIGHT_ULTRABOLD}, Case{LineWeight::Medium, PANGO_WEIGHT_MEDIUM}}) {
    SCOPED_TRACE(c.expected);
    PangoLayoutPtr layout = typesetter_->layoutLine("Title", c.weight, 40, 1000);
    FontDescriptionPtr font = firstRunFont(layout.get());
    EXPECT_STREQ(pango_font_description_get_family(font.get()), "Inter");
    EXPECT_EQ(pango_font_description_get_weight(font.get()), c.expected);
  }
  // Real heavy glyphs are wider than medium ones, not a synthesised copy.
  EXPECT_GT(typesetter_->measureWidth("Hamburgefonstiv", LineWeight::Heavy, 40),
            1.03 * typesetter_->measureWidth("Hamburgefonstiv", LineWeight::Medium, 40));
}

TEST_F(LineTypesetterTest, WidthScalesWithSizeInPixels) {
  const std::string text = "Cameo Title 2024";
  const double at20 = typesetter_->measureWidth(text, LineWeight::Heavy, 20);
  const double at88 = typesetter_->measureWidth(text, LineWeight::Heavy, 88.56);
  const double at89 = typesetter_->measureWidth(text, LineWeight::Heavy, 89.56);
  // The tolerance is 0.1 percent of the width per pixel of size. Rounding 88.56 to 89 would
  // already put the ratio 0.5 percent off, so this also shows that fractional sizes are kept.
  EXPECT_NEAR(at88 / 88.56, at20 / 20, 1e-3 * at20 / 20);
  EXPECT_GT(at89, at88);
  // Pixels, not points: a 100 px "M" in Inter is far less than 133 px wide (96 dpi points).
  EXPECT_LT(typesetter_->measureWidth("M", LineWeight::Heavy, 100), 100);
}

TEST_F(LineTypesetterTest, EveryScriptAndEmojiFallsBackToANotoFace) {
  struct Case {
    const char* text;
    // A prefix, since the CJK families carry a regional suffix such as JP or SC.
    const char* familyPrefix;  // of the font chosen for the first run
  };
  const Case cases[] = {
      {"مرحبا بالعالم", "Noto Sans Arabic"}, {"שלום עולם", "Noto Sans Hebrew"},
      {"नमस्ते दुनिया", "Noto Sans Devanagari"}, {"你好，世界", "Noto Sans CJK"},
      {"こんにちは", "Noto Sans CJK"},          {"🎉👩‍👩‍👧 Party", "Noto Color Emoji"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PangoLayoutPtr layout = typesetter_->layoutLine(c.text, LineWeight::Heavy, 40, 2000);
    // Covers the whole line, including runs after the first, which the family check below does not
    // see.
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout.get()), 0);
    FontDescriptionPtr font = firstRunFont(layout.get());
    EXPECT_THAT(pango_font_description_get_family(font.get()), ::testing::StartsWith(c.familyPrefix));
  }
}

TEST_F(LineTypesetterTest, TextIsPlainAndStaysOnOneLine) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"markup", "<b>Tom &amp; Jerry</b>"},
      {"newline", "Top\nBottom"},
      {"carriage return", "Top\r\nBottom"},
      {"line separator", "Top\u2028Bottom"},
      {"paragraph separator", "Top\u2029Bottom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PangoLayoutPtr layout = typesetter_->layoutLine(c.text, LineWeight::Heavy, 40, 3000);
    // An ellipsized layout gives each paragraph one line, so a second line here would mean that a
    // break had started a new paragraph.
    EXPECT_EQ(pango_layout_get_line_count(layout.get()), 1);
    EXPECT_EQ(pango_layout_get_attributes(layout.get()), nullptr);
  }
  // Eight literal characters against one; parsed as markup, the line would measure as a single x.
  EXPECT_GT(typesetter_->measureWidth("<b>x</b>", LineWeight::Heavy, 40),
            4 * typesetter_->measureWidth("x", LineWeight::Heavy, 40));
  // A break is set as a space, not as a visible glyph of its own.
  for (const char* broken : {"Top\nBottom", "Top\r\nBottom", "Top\u2028Bottom"})
    EXPECT_DOUBLE_EQ(typesetter_->measureWidth(broken, LineWeight::Heavy, 40),
                     typesetter_->measureWidth("Top Bottom", LineWeight::Heavy, 40))
        << broken;
}

TEST_F(LineTypesetterTest, LongLineIsCutWithAnEllipsisAtTheWidth) {
  const std::string text = "A title far too long to fit into two hundred pixels of width";
  PangoLayoutPtr layout = typesetter_->layoutLine(text, LineWeight::Heavy, 30, 200);
  EXPECT_TRUE(pango_layout_is_ellipsized(layout.get()));
  // The ink box is rounded outwards to whole pixels, hence one pixel more than the 200 asked for.
  EXPECT_LE(inkPx(layout.get()).x + inkPx(layout.get()).width, 201);
  EXPECT_GT(typesetter_->measureWidth(text, LineWeight::Heavy, 30), 200);
}

TEST_F(LineTypesetterTest, NaturalAlignmentFollowsTheTextDirection) {
  constexpr double kWidth = 1000;
  struct Case {
    const char* name;
    const char* text;
    bool flushRight;
  };
  // The first strongly directional character sets the paragraph's direction, so the two mixed
  // lines differ in which word comes first.
  const Case cases[] = {
      {"latin", "Hello", false},
      {"arabic", "مرحبا", true},
      {"hebrew", "שלום", true},
      {"hebrew then latin", "שלום Hello", true},
      {"latin then hebrew", "Hello שלום", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PangoLayoutPtr layout = typesetter_->layoutLine(c.text, LineWeight::Heavy, 40, kWidth);
    const PangoRectangle ink = inkPx(layout.get());
    if (c.flushRight) {
      EXPECT_GT(ink.x, kWidth / 2);
      EXPECT_NEAR(ink.x + ink.width, kWidth, 8);
    } else {
      EXPECT_NEAR(ink.x, 0, 8);
      EXPECT_LT(ink.x + ink.width, kWidth / 2);
    }
  }
}

}  // namespace
}  // namespace cameo
