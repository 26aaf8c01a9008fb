#include "person/crossing_bands.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cameo {
namespace {

constexpr int64_t kWidth = 400, kHeight = 300;
// The person: a dark figure the mask holds whole.
constexpr int64_t kLeft = 150, kRight = 250, kTop = 30, kBottom = 280;
constexpr uint8_t kGrey[3] = {128, 128, 128}, kDark[3] = {50, 40, 45};
constexpr uint8_t kOrange[3] = {190, 80, 30}, kDimOrange[3] = {140, 60, 22}, kBlue[3] = {40, 70, 190};

// A straight band 14 px wide from the left edge at y = 100 down to the
// right edge at y = 220, crossing the figure's middle.
double acrossBand(double x, double y) {
  const double dx = kWidth, dy = 120, length = std::hypot(dx, dy);
  return ((x - 0) * dy - (y - 100) * dx) / length;
}
constexpr double kBandHalf = 7;

struct Scene {
  RgbImage photo{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth * kHeight * 3))};
  PersonMask mask{kWidth, kHeight, kWidth, std::vector<uint8_t>(size_t(kWidth * kHeight))};
  void paint(int64_t x, int64_t y, const uint8_t* colour) {
    for (int c = 0; c < 3; ++c) photo.pixels[size_t((y * kWidth + x) * 3 + c)] = colour[c];
  }
};

bool inFigure(int64_t x, int64_t y) { return x >= kLeft && x < kRight && y >= kTop && y < kBottom; }

// What the band looks like where it is drawn: `left` and `right` colour its
// two halves; `inFront` draws it over the figure, else the figure hides it;
// `endsAt` stops it at that x (an arm ending in the figure).
struct Band {
  const uint8_t* left;
  const uint8_t* right;
  bool inFront;
  int64_t endsAt;
};

// The networks' answer the tests start from: the figure, and the band where
// it crosses the figure (they take it for the person).
Scene sceneWith(const Band& band) {
  Scene scene;
  for (int64_t y = 0; y < kHeight; ++y)
    for (int64_t x = 0; x < kWidth; ++x) {
      const bool figure = inFigure(x, y);
      const bool onBand = std::abs(acrossBand(x + 0.5, y + 0.5)) <= kBandHalf && x < band.endsAt;
      scene.paint(x, y, figure ? kDark : kGrey);
      if (onBand && (band.inFront || !figure)) scene.paint(x, y, x < kWidth / 2 ? band.left : band.right);
      scene.mask.bytes[size_t(y * kWidth + x)] = figure ? 255 : 0;
    }
  return scene;
}

HandsKnown figureWithHandsAt(std::vector<GuidePoint> hands) {
  return {{double(kLeft), double(kTop), double(kRight), double(kBottom)}, std::move(hands)};
}

TEST(CrossingBands, OnlyABandThroughTheFigureThatGoesOnBeyondItIsTakenOut) {
  struct Case {
    const char* name;
    Band band;
    std::vector<HandsKnown> people;
    bool cleared;
  };
  const GuidePoint awayFromBand{170, 60};
  const GuidePoint handOnBand{200, 175};  // the band's middle crosses x = 200 at y = 160; within reach
  const Case cases[] = {
      {"a rail in front of the legs, running on both ways", {kOrange, kOrange, true, kWidth}, {figureWithHandsAt({awayFromBand})}, true},
      {"one end in shadow: the same hue, darker", {kDimOrange, kOrange, true, kWidth}, {figureWithHandsAt({awayFromBand})}, true},
      {"an arm that ends in the figure", {kOrange, kOrange, true, 230}, {figureWithHandsAt({awayFromBand})}, false},
      {"held: it passes through a hand", {kOrange, kOrange, true, kWidth}, {figureWithHandsAt({handOnBand})}, false},
      {"a different thing on each side", {kOrange, kBlue, true, kWidth}, {figureWithHandsAt({awayFromBand})}, false},
      {"behind the figure: hidden where it crosses", {kOrange, kOrange, false, kWidth}, {figureWithHandsAt({awayFromBand})}, false},
      {"nobody whose hands are known", {kOrange, kOrange, true, kWidth}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene = sceneWith(c.band);
    // The networks take what is drawn over the figure for the person.
    const PersonMask before = scene.mask;
    const std::vector<CrossingBand> bands = findCrossingBands(scene.mask, scene.photo, c.people);
    const int64_t cleared = clearCrossingBands(scene.mask, scene.photo, bands);
    if (!c.cleared) {
      EXPECT_TRUE(bands.empty());
      EXPECT_EQ(scene.mask.bytes, before.bytes);
      continue;
    }
    ASSERT_FALSE(bands.empty());
    // Most of the band's pixels over the figure go; nothing of the figure
    // itself, and nothing outside the band.
    int64_t bandInFigure = 0, figureLost = 0, outsideLost = 0;
    for (int64_t y = 0; y < kHeight; ++y)
      for (int64_t x = 0; x < kWidth; ++x) {
        const bool onBand = std::abs(acrossBand(x + 0.5, y + 0.5)) <= kBandHalf;
        const bool lost = before.bytes[size_t(y * kWidth + x)] != scene.mask.bytes[size_t(y * kWidth + x)];
        if (onBand && inFigure(x, y)) ++bandInFigure;
        if (lost && !onBand) ++outsideLost;
        if (lost && !onBand && inFigure(x, y)) ++figureLost;
      }
    EXPECT_GT(cleared, bandInFigure * 8 / 10);
    EXPECT_EQ(outsideLost, 0);
    EXPECT_EQ(figureLost, 0);
  }
}

}  // namespace
}  // namespace cameo
