/*
 * Checks the layout against worked values for three canvases, then the fitting loop and the
 * shadow. The loop is driven by fake width functions instead of real fonts, so each expected size
 * follows from plain arithmetic. The fake measurer also records the sizes it is asked for, which
 * lets the tests check the path to the result as well as the result.
 */
#include "title/title_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace cameo {
namespace {

// Products such as 0.082 * 1080 are not exact in binary, so results are compared within this
// margin.
constexpr double kTolerance = 1e-9;

void expectRect(const CanvasRect& actual, const CanvasRect& expected) {
  EXPECT_NEAR(actual.x, expected.x, kTolerance);
  EXPECT_NEAR(actual.y, expected.y, kTolerance);
  EXPECT_NEAR(actual.width, expected.width, kTolerance);
  EXPECT_NEAR(actual.height, expected.height, kTolerance);
}

TEST(TitleLayout, ProportionalValuesForLandscapeSmallestAndPortraitCanvases) {
  struct Case {
    const char* name;
    int64_t width, height;
    double leftEdge, textWidth, margin, s0, t0;
    CanvasRect title, subtitle;
  };
  // The rectangles follow from m and s0. For 1080x1920 the title's lower edge is 230.4 + 0.55 *
  // 102.6 = 286.83 and the subtitle's is 230.4 - 0.2 * 102.6 = 209.88.
  const Case cases[] = {
      // Height bound wins: 0.082 * 1080 < 0.095 * 1920.
      {"1920x1080", 1920, 1080, 144, 1632, 129.6, 88.56, 38.0808,
       {144, 178.308, 1632, 132.84}, {144, 111.888, 1632, 57.1212}},
      {"320x240", 320, 240, 24, 272, 28.8, 19.68, 8.4624,
       {24, 39.624, 272, 29.52}, {24, 24.864, 272, 12.6936}},
      // Width bound wins on a portrait canvas.
      {"1080x1920", 1080, 1920, 81, 918, 230.4, 102.6, 44.118,
       {81, 286.83, 918, 153.9}, {81, 209.88, 918, 66.177}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TitleLayout layout = computeTitleLayout(c.width, c.height);
    EXPECT_NEAR(layout.leftEdge, c.leftEdge, kTolerance);
    EXPECT_NEAR(layout.textWidth, c.textWidth, kTolerance);
    EXPECT_NEAR(layout.bottomMargin, c.margin, kTolerance);
    EXPECT_NEAR(layout.baseTitleSize, c.s0, kTolerance);
    EXPECT_NEAR(layout.baseSubtitleSize, c.t0, kTolerance);
    expectRect(layout.titleRect, c.title);
    expectRect(layout.subtitleRect, c.subtitle);
    // The subtitle's top edge sits below the title's lower edge.
    EXPECT_LT(layout.subtitleRect.y + layout.subtitleRect.height, layout.titleRect.y);
  }
}

// Measures like a proportional font: width grows linearly with size, and
// records every size asked for.
struct FakeMeasurer {
  double widthPerPx;
  std::vector<double> sizesAsked;
  double operator()(double sizePx) {
    sizesAsked.push_back(sizePx);
    return widthPerPx * sizePx;
  }
};

TEST(FitLineSize, StepsDownOnePixelUntilTheLineFitsOrTheFloorIsPassed) {
  const TitleLayout layout = computeTitleLayout(1920, 1080);
  const double s0 = layout.baseTitleSize;
  struct Case {
    const char* name;
    double baseSize;
    double widthPerPx;
    double expectedSize;
  };
  // The floor cases end one step past the floor. The subtitle's floor is 0.45 * 38.0808 =
  // 17.13636: 20 steps give 18.0808, still above it, and the 21st gives 17.0808. For 19.68 the
  // floor is 8.856, passed on the 11th step at 8.68.
  const Case cases[] = {
      {"fits at once", s0, 10, s0},
      // 1632 / 30 = 54.4: first size at or below is s0 - 35 = 53.56.
      {"fits after steps", s0, 30, s0 - 35},
      // Never fits: ends at the first size not above 0.45 * s0 = 39.852.
      {"too wide at every size", s0, 1e6, 39.56},
      {"subtitle too wide", layout.baseSubtitleSize, 1e6, 38.0808 - 21},
      {"smallest canvas title floor", 19.68, 1e6, 8.68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMeasurer measurer{c.widthPerPx, {}};
    // std::function copies its callable, so without std::ref the sizes would be recorded in a copy
    // and this measurer's list would stay empty.
    const double fitted = fitLineSize(c.baseSize, layout.textWidth, std::ref(measurer));
    EXPECT_NEAR(fitted, c.expectedSize, kTolerance);
    // Must stop the test on failure, because back() below is undefined on an empty vector.
    ASSERT_FALSE(measurer.sizesAsked.empty());
    for (size_t i = 1; i < measurer.sizesAsked.size(); ++i)
      EXPECT_DOUBLE_EQ(measurer.sizesAsked[i - 1] - measurer.sizesAsked[i], 1.0);
    // The loop measures a size before it decides to stop, so the last size asked for is the one
    // returned.
    EXPECT_DOUBLE_EQ(measurer.sizesAsked.back(), fitted);
  }
}

TEST(FitLineSize, WidthEqualToTheLimitKeepsTheSize) {
  const double maxWidth = 1632;
  int calls = 0;
  // Reports exactly the limit whatever the size: a comparison with >= in the loop would step down
  // and call this more than once.
  const double fitted = fitLineSize(88.56, maxWidth, [&](double) {
    ++calls;
    return maxWidth;
  });
  EXPECT_DOUBLE_EQ(fitted, 88.56);
  EXPECT_EQ(calls, 1);
}

TEST(ShadowForSize, BlurAndOffsetFollowTheFittedSize) {
  // The title too wide at every size on a 1920 x 1080 canvas.
  const ShadowGeometry shadow = shadowForSize(39.56);
  // 0.12 * 39.56 = 4.7472, and 0.05 * 39.56 = 1.978 for the offset.
  EXPECT_NEAR(shadow.blurRadius, 4.7472, kTolerance);
  EXPECT_NEAR(shadow.offsetDown, 1.978, kTolerance);
}

}  // namespace
}  // namespace cameo
