#include "person/upright_frame.h"

#include <gtest/gtest.h>

namespace cameo {
namespace {

// A 60 x 40 guide whose pixels tell where they are: red their column,
// green their row.
RgbImage placeTellingGuide() {
  RgbImage guide{60, 40, {}};
  for (int64_t y = 0; y < guide.height; ++y)
    for (int64_t x = 0; x < guide.width; ++x) guide.pixels.insert(guide.pixels.end(), {uint8_t(4 * x), uint8_t(6 * y), 0});
  return guide;
}

// A person lying with the top of their head towards the guide's right (one
// quarter turn), on the guide's left (two), or upside down: in the frame
// their head is above their feet, and what is found there lies back where
// they are.
TEST(UprightFrame, StandsATurnedPersonUprightAndLaysTheirMapBack) {
  const RgbImage guide = placeTellingGuide();
  // A body from x 10 to 40 and y 15 to 25, its head at one end.
  const PixelBox body{10, 15, 40, 25};
  struct Case {
    int quarterTurns;
    double headX, headY, feetX, feetY;  // in the guide
  };
  const Case cases[] = {{1, 38, 20, 12, 20}, {2, 25, 24, 25, 16}, {3, 12, 20, 38, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quarterTurns);
    const UprightFrame frame(guide, c.quarterTurns);
    const PixelBox seen = frame.boxInFrame(body);
    const bool sideways = c.quarterTurns != 2;
    EXPECT_EQ(frame.width(), sideways ? guide.height : guide.width);
    EXPECT_DOUBLE_EQ(seen.width(), sideways ? body.height() : body.width());
    EXPECT_DOUBLE_EQ(seen.height(), sideways ? body.width() : body.height());
    // The head's pixel and the feet's, found in the frame by their colours.
    auto rowOf = [&](double x, double y) {
      const RgbImage& turned = frame.levels().level(0);
      for (int64_t v = 0; v < turned.height; ++v)
        for (int64_t u = 0; u < turned.width; ++u) {
          const uint8_t* p = &turned.pixels[size_t((v * turned.width + u) * 3)];
          if (p[0] == uint8_t(4 * int64_t(x)) && p[1] == uint8_t(6 * int64_t(y))) return v;
        }
      return int64_t(-1);
    };
    EXPECT_LT(rowOf(c.headX, c.headY), rowOf(c.feetX, c.feetY)) << "the head stands above the feet";
    // The body's box filled in the frame covers the body's box on the guide.
    ProbabilityMap inFrame(frame.width(), frame.height());
    for (int64_t v = int64_t(seen.y0); v < int64_t(seen.y1); ++v)
      for (int64_t u = int64_t(seen.x0); u < int64_t(seen.x1); ++u) inFrame.values[size_t(v * inFrame.width + u)] = 0.8f;
    ProbabilityMap onGuide(guide.width, guide.height);
    onGuide.values[0] = 0.9f;  // someone else's, kept
    frame.layBack(inFrame, onGuide);
    for (int64_t y = 0; y < guide.height; ++y)
      for (int64_t x = 0; x < guide.width; ++x) {
        const bool inside = x >= body.x0 && x < body.x1 && y >= body.y0 && y < body.y1;
        EXPECT_EQ(onGuide.at(x, y), inside ? 0.8f : x == 0 && y == 0 ? 0.9f : 0.0f) << x << "," << y;
      }
  }
}

// The pose network's look at a turned person, taken on the guide itself,
// sees what the frame's own crop of them shows, pixel for pixel.
TEST(UprightFrame, TurnedCropOfTheGuideIsTheFramesCrop) {
  const RgbImage guide = placeTellingGuide();
  const ImagePyramid guideLevels(guide);
  for (const PixelBox& body : {PixelBox{10, 15, 40, 25}, PixelBox{30, 5, 58, 20}}) {
    for (int quarterTurns = 1; quarterTurns < 4; ++quarterTurns) {
      SCOPED_TRACE(quarterTurns);
      const UprightFrame frame(guide, quarterTurns);
      const PixelBox seen = frame.boxInFrame(body);
      const CropTransform inFrame{cropAround(seen, frame.width(), frame.height()), 16};
      const RgbImage expected = sampleCrop(frame.levels(), inFrame);
      const RgbImage got =
          sampleCrop(guideLevels, uprightCropAround(body, quarterTurns, guide.width, guide.height, 16));
      ASSERT_EQ(got.pixels.size(), expected.pixels.size());
      for (size_t i = 0; i < got.pixels.size(); ++i) EXPECT_NEAR(got.pixels[i], expected.pixels[i], 1) << i;
    }
  }
}

}  // namespace
}  // namespace cameo
