/*
 * Renders whole cards and judges them by their pixels. Most tests scan a card into bounding boxes
 * of title white, subtitle colour and any ink, then compare these with each other or with the
 * rectangles of computeTitleLayout, which count y from the bottom and are first turned into
 * top-left boxes. Others compare the ink block with a card drawn in full, draw canvases larger
 * than a cairo surface, and try sizes that must be refused. The real fonts are used, so limits are
 * mostly expressed in title sizes rather than exact pixels.
 */
#include "title/title_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "title/title_layout.h"

namespace cameo {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Pixel box in top-left coordinates, x1 and y1 exclusive.
struct Box {
  // Starts inside out, so the first add sets all four edges: add(5, 7) on an empty box gives 5, 7,
  // 6, 8. Until then contains is false everywhere. Since add moves both axes together, empty needs
  // to look at x alone.
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
  bool empty() const { return x1 <= x0; }
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  void add(int x, int y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  }
};

// A rectangle of the layout, in top-left pixel coordinates, grown by `grow`
// pixels on every side and by `growDown` more at the bottom.
Box toTopLeft(const CanvasRect& rect, int canvasHeight, double grow, double growDown = 0) {
  // Layout rectangles measure y upwards from the canvas bottom: with a height of 480, a rectangle
  // at y 40 that is 60 tall has its top at 380. Rounding below goes outwards, so a partly covered
  // pixel counts as inside.
  const double top = canvasHeight - (rect.y + rect.height);
  return {static_cast<int>(std::floor(rect.x - grow)), static_cast<int>(std::floor(top - grow)),
          static_cast<int>(std::ceil(rect.x + rect.width + grow)),
          static_cast<int>(std::ceil(top + rect.height + grow + growDown))};
}

// Full alpha leaves out antialiased edges and bare shadow, whose alpha peaks near 0.8 * 255 = 204.
bool isWhite(const uint8_t* p) { return p[3] == 255 && p[0] >= 250 && p[1] >= 250 && p[2] >= 250; }
// The subtitle's (0.68, 1.0, 0.86) as 8-bit values, with a little antialiasing slack.
bool isSubtitleColour(const uint8_t* p) {
  // 0.68 * 255 is 173.4 and 0.86 * 255 is 219.3. A red of 173 also keeps subtitle pixels from
  // passing as white.
  return p[3] == 255 && std::abs(p[0] - 173) <= 2 && p[1] >= 253 && std::abs(p[2] - 219) <= 2;
}

struct Ink {
  Box white, subtitleColour, any;
};

// Goes through pixel(), which answers for the transparent surroundings too, so boxes come out in
// card coordinates whichever area was drawn. It visits every pixel of the card, which is fine only
// for small canvases.
Ink findInk(const TitleCardPixels& card) {
  Ink ink;
  for (int y = 0; y < card.cardHeight; ++y)
    for (int x = 0; x < card.cardWidth; ++x) {
      const uint8_t* p = card.pixel(x, y);
      if (p[3] != 0) ink.any.add(x, y);
      if (isWhite(p)) ink.white.add(x, y);
      if (isSubtitleColour(p)) ink.subtitleColour.add(x, y);
    }
  return ink;
}

TitleCardPixels render(int width, int height, const std::string& title, const std::string& subtitle) {
  // ASSERT macros need a void function, so a failed render is recorded here and an empty card
  // returned; its zero size makes findInk's loops do nothing.
  std::optional<TitleCardPixels> card = renderTitleCard(width, height, title, subtitle);
  EXPECT_TRUE(card.has_value());
  return card ? std::move(*card) : TitleCardPixels{};
}

TEST(RenderTitleCard, LettersOnlyInsideTheLineRectanglesAndTheirShadows) {
  // Twice the smallest canvas, so the 17 px subtitle has fully opaque strokes.
  constexpr int kCardWidth = 640, kCardHeight = 480;
  const TitleLayout layout = computeTitleLayout(kCardWidth, kCardHeight);
  // Shadow reach: three standard deviations of the blur plus its offset.
  const double titleReach = 3 * 0.06 * layout.baseTitleSize + 2;
  // The 0.06 is the blur's sigma per pixel of size and must follow shadowForSize, as must the 0.05
  // for the downward offset. The renderer reaches ceil(3 * sigma) + 1 pixels, always less than 3 *
  // sigma + 2: for a sigma of 2.4 that is 9 against 9.2.
  const double subtitleReach = 3 * 0.06 * layout.baseSubtitleSize + 2;
  const Box titleBox = toTopLeft(layout.titleRect, kCardHeight, 0);
  const Box titleShadowBox = toTopLeft(layout.titleRect, kCardHeight, titleReach, 0.05 * layout.baseTitleSize);
  const Box subtitleBox = toTopLeft(layout.subtitleRect, kCardHeight, 0);
  const Box subtitleShadowBox =
      toTopLeft(layout.subtitleRect, kCardHeight, subtitleReach, 0.05 * layout.baseSubtitleSize);

  struct Case {
    const char* name;
    std::string subtitle;
  };
  for (const Case& c : {Case{"with subtitle", "Director of Photography"}, Case{"no subtitle", ""}}) {
    SCOPED_TRACE(c.name);
    const TitleCardPixels card = render(kCardWidth, kCardHeight, "Ada Lovelace", c.subtitle);
    ASSERT_EQ(card.cardWidth, kCardWidth);
    ASSERT_EQ(card.cardHeight, kCardHeight);
    for (auto [x, y] : {std::pair{0, 0}, {kCardWidth - 1, 0}, {0, kCardHeight - 1}, {kCardWidth - 1, kCardHeight - 1}})
      EXPECT_EQ(card.pixel(x, y)[3], 0) << x << "," << y;

    const Ink ink = findInk(card);
    ASSERT_FALSE(ink.white.empty());
    // Two opposite corners are enough to place one rectangle inside another; the minus one turns
    // the exclusive edge into the last inked pixel.
    EXPECT_TRUE(titleBox.contains(ink.white.x0, ink.white.y0));
    EXPECT_TRUE(titleBox.contains(ink.white.x1 - 1, ink.white.y1 - 1));
    // Heavy type in a rectangle 1.5 sizes tall: the glyphs fill the upper part.
    EXPECT_GT(ink.white.y1 - ink.white.y0, 0.5 * layout.baseTitleSize);

    if (c.subtitle.empty()) {
      EXPECT_TRUE(ink.subtitleColour.empty());
      EXPECT_TRUE(titleShadowBox.contains(ink.any.x0, ink.any.y0));
      EXPECT_TRUE(titleShadowBox.contains(ink.any.x1 - 1, ink.any.y1 - 1));
    } else {
      ASSERT_FALSE(ink.subtitleColour.empty());
      EXPECT_TRUE(subtitleBox.contains(ink.subtitleColour.x0, ink.subtitleColour.y0));
      EXPECT_TRUE(subtitleBox.contains(ink.subtitleColour.x1 - 1, ink.subtitleColour.y1 - 1));
      // The bounding box of all ink would span both lines and the gap between them, so each inked
      // pixel is tested against the two shadow boxes. ASSERT stops at the first stray one.
      for (int y = 0; y < card.cardHeight; ++y)
        for (int x = 0; x < card.cardWidth; ++x)
          if (card.pixel(x, y)[3] != 0) {
            ASSERT_TRUE(titleShadowBox.contains(x, y) || subtitleShadowBox.contains(x, y)) << x << "," << y;
          }
    }
  }
}

TEST(RenderTitleCard, SubtitleDoesNotMoveOrResizeTheTitle) {
  const TitleCardPixels alone = render(kWidth, kHeight, "Ada Lovelace", "");
  const TitleCardPixels withSubtitle =
      render(kWidth, kHeight, "Ada Lovelace", "A subtitle much too long to fit on one line of this small card");
  // Only the white boxes can be compared, as the box of any ink includes the subtitle. The
  // subtitle's shadow is drawn after the title, so if it fell on the title's glyphs it could
  // darken them out of the white box and show up here as well.
  const Ink a = findInk(alone), b = findInk(withSubtitle);
  EXPECT_EQ(a.white.x0, b.white.x0);
  EXPECT_EQ(a.white.x1, b.white.x1);
  EXPECT_EQ(a.white.y0, b.white.y0);
  EXPECT_EQ(a.white.y1, b.white.y1);
}

TEST(RenderTitleCard, DrawsMarkupAndLineBreaksAsLiteralSingleLineText) {
  const Ink plainX = findInk(render(kWidth, kHeight, "x", ""));
  const Ink taggedX = findInk(render(kWidth, kHeight, "<b>x</b>", ""));
  EXPECT_GT(taggedX.white.x1 - taggedX.white.x0, 4 * (plainX.white.x1 - plainX.white.x0));

  const double s0 = computeTitleLayout(kWidth, kHeight).baseTitleSize;
  const Ink top = findInk(render(kWidth, kHeight, "Top", ""));
  for (const char* title : {"Top\nBottom", "Top\u2029Bottom"}) {
    SCOPED_TRACE(title);
    const Ink twoLines = findInk(render(kWidth, kHeight, title, ""));
    EXPECT_LT(twoLines.white.y1 - twoLines.white.y0, 1.2 * s0);  // one line tall
    EXPECT_GT(twoLines.white.x1, top.white.x1 + s0);             // "Bottom" follows "Top" on the line
  }
}

TEST(RenderTitleCard, RightToLeftTitleIsFlushRight) {
  const TitleLayout layout = computeTitleLayout(kWidth, kHeight);
  const Ink ink = findInk(render(kWidth, kHeight, "שלום", ""));
  ASSERT_FALSE(ink.white.empty());
  EXPECT_GT(ink.white.x0, layout.leftEdge + layout.textWidth / 2);
  // The slack is for the last glyph's side bearing and its antialiased edge, which isWhite does
  // not count.
  EXPECT_NEAR(ink.white.x1, layout.leftEdge + layout.textWidth, 3);
}

// Only the block around the ink is drawn; inside it every pixel must be what
// a card-sized surface gets, and outside it a card-sized surface has no ink.
TEST(RenderTitleCard, InkBlockMatchesTheWholeCardBitForBit) {
  struct Case {
    int width, height;
    std::string title, subtitle;
  };
  const Case cases[] = {
      {320, 240, "Ada Lovelace", "Director of Photography"},
      {640, 480, "Grace 🚀 Hopper Ünïcödé", "Café · naïve"},
      {512, 600, "שלום עולם", ""},
      {400, 300, "A title far too long to fit on one line of this card at all", "And a subtitle as long as it is"},
      {1500, 320, "Wide card", "beside a panorama"},
      {320, 1500, "Tall card", "under a tower"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.title);
    std::optional<TitleCardPixels> whole = renderTitleCard(c.width, c.height, c.title, c.subtitle,
                                                           TitleCardArea::kWholeCard);
    std::optional<TitleCardPixels> ink = renderTitleCard(c.width, c.height, c.title, c.subtitle);
    ASSERT_TRUE(whole && ink);
    // Confirms that the reference really holds the whole card.
    ASSERT_EQ(whole->inkWidth, c.width);
    ASSERT_EQ(ink->cardWidth, c.width);
    ASSERT_EQ(ink->cardHeight, c.height);
    ASSERT_GT(ink->inkWidth, 0);
    // If the ink block had grown to the whole card, the comparison below would pass without
    // proving anything.
    EXPECT_LT(int64_t(ink->inkWidth) * ink->inkHeight, int64_t(c.width) * c.height / 2);
    // Counts every mismatch but reports only the first three, so a shifted block does not flood
    // the log.
    int differing = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        if (std::memcmp(whole->pixel(x, y), ink->pixel(x, y), 4) != 0 && ++differing <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y;
    EXPECT_EQ(differing, 0);
    // The PNG rows are the card's rows.
    std::vector<uint8_t> rows(size_t(c.width) * 4 * c.height);
    // Here the rows are cleared and the block's part copied in, while the reference below copies
    // full-width rows; equal results check the offsets and the clearing.
    ink->copyRows(0, c.height, rows.data());
    std::vector<uint8_t> expected(rows.size());
    whole->copyRows(0, c.height, expected.data());
    EXPECT_TRUE(rows == expected);
  }
}

// Wider or taller than a cairo surface may be, as panoramas the intake
// accepts are: the card is drawn, its ink where the layout puts it.
TEST(RenderTitleCard, DrawsCardsBeyondTheSurfaceLimit) {
  for (auto [width, height] : {std::pair{40000, 900}, std::pair{900, 40000}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    std::optional<TitleCardPixels> card = renderTitleCard(width, height, "Ada Lovelace", "Mathematician");
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->cardWidth, width);
    EXPECT_EQ(card->cardHeight, height);
    const TitleLayout layout = computeTitleLayout(width, height);
    const Box titleBox = toTopLeft(layout.titleRect, height, 0);
    // The block starts near the text's left edge, sits above the bottom
    // margin, and is small next to the card.
    EXPECT_NEAR(card->inkLeft, layout.leftEdge, 0.2 * layout.baseTitleSize + 4);
    EXPECT_GE(card->inkTop, titleBox.y0 - 4);
    EXPECT_LE(card->inkTop + card->inkHeight, height);
    EXPECT_LT(card->inkWidth, 20 * layout.baseTitleSize);
    EXPECT_LT(card->inkHeight, 4 * layout.baseTitleSize);
    // Scans the block alone, as the card has 36 million pixels. pixel() takes card coordinates,
    // hence the added inkLeft and inkTop.
    int white = 0;
    for (int y = 0; y < card->inkHeight; ++y)
      for (int x = 0; x < card->inkWidth; ++x) white += isWhite(card->pixel(card->inkLeft + x, card->inkTop + y));
    EXPECT_GT(white, 100);
  }
}

TEST(RenderTitleCard, RefusesCanvasesWithoutPixels) {
  // The last width fits an int64_t but not an int, and its low 32 bits are zero, so the range
  // check has to come before the narrowing cast.
  const std::pair<int64_t, int64_t> sizes[] = {{0, 240}, {320, 0}, {-320, 240}, {int64_t{1} << 40, 240}};
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    EXPECT_FALSE(renderTitleCard(width, height, "Title", "").has_value());
  }
}

}  // namespace
}  // namespace cameo
