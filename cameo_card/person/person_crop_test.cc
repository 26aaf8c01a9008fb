#include "person/person_crop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include <gtest/gtest.h>

namespace cameo {
namespace {

TEST(CropAround, PlacesASquareWindowInsideTheImageWhereItFits) {
  struct Case {
    const char* name;
    PixelBox box;
    CropWindow expected;
  };
  // A 100 x 80 image; the window is the box's longer side plus 20 % each side.
  const Case cases[] = {
      {"centred", {40, 30, 60, 50}, {36, 26, 28}},
      {"at the left edge: shifted right", {0, 10, 20, 50}, {0, 2, 56}},
      {"at the bottom right corner: shifted up and left", {80, 60, 100, 80}, {72, 52, 28}},
      {"the whole image: no wider than the image, padded above and below", {0, 0, 100, 80}, {0, -10, 100}},
      {"taller than the image: padded above and below only", {20, 10, 80, 70}, {8, -2, 84}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CropWindow window = cropAround(c.box, 100, 80);
    EXPECT_DOUBLE_EQ(window.left, c.expected.left);
    EXPECT_DOUBLE_EQ(window.top, c.expected.top);
    EXPECT_DOUBLE_EQ(window.side, c.expected.side);
    const PixelBox around = window.box();
    EXPECT_TRUE(around.x0 <= c.box.x0 && around.y0 <= c.box.y0 && around.x1 >= c.box.x1 && around.y1 >= c.box.y1);
  }
  const CropWindow merged = mergedWindow({10, 10, 20, 30}, {40, 20, 50, 40}, 100, 80);
  EXPECT_DOUBLE_EQ(merged.side, 40 * 1.4);
}

// An 8 x 6 image whose pixel (x, y) holds (10x, 10y, 7).
RgbImage gradientImage() {
  RgbImage image{8, 6, {}};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) image.pixels.insert(image.pixels.end(), {uint8_t(10 * x), uint8_t(10 * y), 7});
  return image;
}

TEST(SampleCrop, TakesTheWindowsPixelsAndPadsWithTheNearestEdge) {
  struct Case {
    const char* name;
    CropWindow window;
    int64_t size;
    // Expected image pixel behind crop pixel (u, v), as (column, row).
    int (*column)(int u);
    int (*row)(int v);
  };
  const Case cases[] = {
      {"inside, one to one", {2, 1, 4}, 4, [](int u) { return 2 + u; }, [](int v) { return 1 + v; }},
      {"past the left and top edges", {-2, -1, 4}, 4, [](int u) { return std::max(0, u - 2); },
       [](int v) { return std::max(0, v - 1); }},
      {"past the right and bottom edges", {6, 4, 4}, 4, [](int u) { return std::min(7, 6 + u); },
       [](int v) { return std::min(5, 4 + v); }},
  };
  const RgbImage image = gradientImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbImage crop = sampleCrop(image, {c.window, c.size});
    ASSERT_EQ(crop.width, c.size);
    ASSERT_EQ(crop.pixels.size(), size_t(c.size * c.size * 3));
    for (int v = 0; v < c.size; ++v)
      for (int u = 0; u < c.size; ++u) {
        const uint8_t* pixel = &crop.pixels[size_t(v * c.size + u) * 3];
        EXPECT_EQ(pixel[0], 10 * c.column(u)) << u << "," << v;
        EXPECT_EQ(pixel[1], 10 * c.row(v)) << u << "," << v;
        EXPECT_EQ(pixel[2], 7);
      }
  }
}

TEST(SampleCrop, AveragesEachCropPixelsFootprintWhenShrinking) {
  // The whole 8 x 6 image (padded below) shrunk to 4 x 4: each crop pixel
  // covers 2 x 2 image pixels, so it holds their mean.
  const RgbImage crop = sampleCrop(gradientImage(), {{0, 0, 8}, 4});
  for (int u = 0; u < 4; ++u) EXPECT_EQ(crop.pixels[size_t(u) * 3], 20 * u + 5);
  EXPECT_EQ(crop.pixels[size_t(1 * 4) * 3 + 1], 25);  // rows 2 and 3
}

TEST(CropTransform, MapsPointsToTheCropAndBack) {
  const CropTransform transform{{-12.5, 40, 300}, 256};
  for (double p : {-12.5, 0.0, 17.25, 287.5}) {
    EXPECT_NEAR(transform.imageX(transform.cropX(p)), p, 1e-9);
    EXPECT_NEAR(transform.imageY(transform.cropY(p)), p, 1e-9);
  }
  EXPECT_DOUBLE_EQ(transform.cropX(-12.5), 0);
  EXPECT_DOUBLE_EQ(transform.cropY(340), 256);
}

TEST(LayCropOver, PutsTheCropsAnswerBackWhereItCameFromAndNowhereElse) {
  // A 16 x 8 map already holding 0.3 everywhere; a window 8 px wide from
  // x = 4 seen by a 4 x 4 crop whose left half is person.
  ProbabilityMap map(16, 8);
  std::fill(map.values.begin(), map.values.end(), 0.3f);
  PersonMask mask{4, 4, 4, std::vector<uint8_t>(16, 0)};
  for (int v = 0; v < 4; ++v) mask.bytes[size_t(v * 4)] = mask.bytes[size_t(v * 4 + 1)] = 255;
  const BoxesKeep everywhere({{0, 0, 16, 8}}, 0, 0);
  layCropOver(map, mask, {{4, 0, 8}, 4}, everywhere);
  // Image column x samples crop column (x + 0.5 - 4) / 2 - 0.5; the map keeps
  // the larger of old and new.
  const float expected[16] = {0.3f, 0.3f, 0.3f, 0.3f, 1, 1, 1, 0.75f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_FLOAT_EQ(map.at(x, y), expected[x]) << x << "," << y;

  // Confined to a box: what the crop calls person outside it is dropped.
  ProbabilityMap confined(16, 8);
  layCropOver(confined, mask, {{4, 0, 8}, 4}, BoxesKeep({{4, 0, 5, 8}}, 0, 0));
  EXPECT_FLOAT_EQ(confined.at(4, 3), 1);
  EXPECT_FLOAT_EQ(confined.at(5, 3), 0);
}

TEST(ProbabilityByte, RoundsAsLroundOnEveryBoundaryAndBeyondTheRange) {
  auto plain = [](float p) { return uint8_t(std::lround(std::clamp(p, 0.0f, 1.0f) * 255.0f)); };
  std::vector<float> probabilities = {-1.0f, -0.0f, 0.0f, 1e-40f, 1e-30f, 1.0f, 1.5f, 1e30f};
  // Each rounding boundary (k + 0.5) / 255 and whole value k / 255, with the
  // floats a few steps either side of them.
  for (int k = 0; k <= 255; ++k)
    for (float centre : {(float(k) + 0.5f) / 255.0f, float(k) / 255.0f}) {
      float below = centre, above = centre;
      for (int step = 0; step < 4; ++step) {
        probabilities.push_back(below = std::nextafter(below, -1.0f));
        probabilities.push_back(above = std::nextafter(above, 2.0f));
      }
      probabilities.push_back(centre);
    }
  // Floats spread over [0, 1] bit pattern by bit pattern.
  for (uint32_t bits = 0; bits <= 0x3f800000u; bits += 99991u) {
    float p;
    std::memcpy(&p, &bits, sizeof p);
    probabilities.push_back(p);
  }
  for (float p : probabilities) ASSERT_EQ(probabilityByte(p), plain(p)) << p;
}

TEST(BoxesKeep, BelievesInsideGrownBoxesAndFadesOutsideThem) {
  // Box 10 px square grown by 1 px, fading over 2 px; a second box far away.
  const BoxesKeep keep({{10, 10, 20, 20}, {50, 50, 60, 60}}, 0.1, 0.2);
  struct Case {
    double x, y;
    float expected;
  };
  const Case cases[] = {{15, 15, 1}, {9, 15, 1}, {22, 15, 0.5f}, {15, 23.5, 0}, {40, 40, 0}, {55, 49, 1}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(keep(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(SampleCrop, FromHalvingsMatchesTheFullImageAndAveragesFineDetail) {
  // 1024 x 768: a smooth gradient in red, a one-pixel checkerboard in green.
  RgbImage image{1024, 768, {}};
  image.pixels.reserve(1024 * 768 * 3);
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) image.pixels.insert(image.pixels.end(), {uint8_t(x / 4), uint8_t((x + y) % 2 ? 255 : 0), 7});
  const ImagePyramid pyramid(image);
  ASSERT_EQ(pyramid.levels(), 2u);  // 1024 x 768 and 512 x 384; 256 x 192 would be below a crop
  EXPECT_EQ(pyramid.level(1).width, 512);
  EXPECT_EQ(pyramid.level(1).height, 384);
  struct Case {
    const char* name;
    CropWindow window;
    int channels;  // compared: past the edges, the padding of a checkerboard is one pixel's or a mean's
  };
  const Case cases[] = {
      {"one to one: level 0", {100, 100, 64}, 3},
      {"four image pixels per crop pixel: level 1", {0, 0, 256}, 3},
      {"past the edges", {800, 600, 400}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CropTransform transform{c.window, 64};
    const RgbImage direct = sampleCrop(image, transform), fromLevels = sampleCrop(pyramid, transform);
    ASSERT_EQ(fromLevels.pixels.size(), direct.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < direct.pixels.size(); ++i)
      if (int(i % 3) < c.channels) worst = std::max(worst, std::abs(int(direct.pixels[i]) - int(fromLevels.pixels[i])));
    EXPECT_LE(worst, 2);
  }
}

TEST(SurroundingMean, AveragesTheBandAroundABoxThatBelongsToNobodyElse) {
  // A 20 x 20 crop of a 20 x 20 image, one to one; the box is 10 x 10 in
  // the middle, its band 2 to 4 pixels beyond it (0.2 and 0.4 of its side).
  const CropTransform transform{{0, 0, 20}, 20};
  const PixelBox box{5, 5, 15, 15};
  PersonMask mask{20, 20, 20, std::vector<uint8_t>(400, 0)};
  auto fill = [&](int x0, int y0, int x1, int y1, uint8_t value) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) mask.bytes[size_t(y * 20 + x)] = value;
  };
  fill(5, 5, 15, 15, 255);  // the person
  EXPECT_DOUBLE_EQ(surroundingMean(mask, transform, box, {}, 0.2, 0.4, 20, 20), 0.0);
  fill(0, 0, 20, 20, 255);  // a crowd going on past the box
  EXPECT_DOUBLE_EQ(surroundingMean(mask, transform, box, {}, 0.2, 0.4, 20, 20), 1.0);
  // The crowd's right half is someone else's box: only the left half counts.
  fill(10, 0, 20, 20, 0);
  fill(0, 0, 10, 20, 255);
  EXPECT_DOUBLE_EQ(surroundingMean(mask, transform, box, {{10, 0, 20, 20}}, 0.2, 0.4, 20, 20), 1.0);
  EXPECT_DOUBLE_EQ(surroundingMean(mask, transform, box, {}, 0.2, 0.4, 20, 20), 0.5);
  // A band wholly outside the image, or inside others, holds nothing.
  EXPECT_DOUBLE_EQ(surroundingMean(mask, transform, box, {{0, 0, 20, 20}}, 0.2, 0.4, 20, 20), -1.0);

  // The box itself: all of it, half of it, none of it a person.
  fill(0, 0, 20, 20, 0);
  EXPECT_DOUBLE_EQ(boxMean(mask, transform, box, 20, 20), 0.0);
  fill(5, 5, 10, 15, 255);
  EXPECT_DOUBLE_EQ(boxMean(mask, transform, box, 20, 20), 0.5);
  fill(5, 5, 15, 15, 255);
  EXPECT_DOUBLE_EQ(boxMean(mask, transform, box, 20, 20), 1.0);
}

TEST(LayCropOver, AnAnswerFadesAtWindowEdgesInsideThePhotographOnly) {
  // A 100 x 100 window whose crop calls everything person, laid on a
  // 200 x 100 map: its left edge is the photograph's (no fade), its right
  // edge at x = 100 lies inside it and fades over 4 px, so a body crossing
  // it has no straight cut there; the rows reach the frame at both ends.
  ProbabilityMap map(200, 100);
  const PersonMask person{10, 10, 10, std::vector<uint8_t>(100, 255)};
  layCropOver(map, person, {{0, 0, 100}, 10}, BoxesKeep({{0, 0, 200, 100}}, 0, 0));
  for (int y : {0, 50, 99}) {
    SCOPED_TRACE(y);
    EXPECT_FLOAT_EQ(map.at(0, y), 1);
    EXPECT_FLOAT_EQ(map.at(95, y), 1);
    EXPECT_FLOAT_EQ(map.at(97, y), 2.5f / 4);
    EXPECT_FLOAT_EQ(map.at(99, y), 0.5f / 4);
    EXPECT_FLOAT_EQ(map.at(100, y), 0);
  }
  // Another window beyond that edge takes over what it sees.
  layCropOver(map, person, {{90, 0, 100}, 10}, BoxesKeep({{0, 0, 200, 100}}, 0, 0));
  EXPECT_FLOAT_EQ(map.at(97, 50), 1);
  EXPECT_FLOAT_EQ(map.at(100, 50), 1);
}

TEST(LayCropInto, JoinsAnotherCropsAnswerWhereItsWindowLiesFadingAtItsInsideEdges) {
  // A loose crop of a whole 100 x 100 image, one pixel per crop pixel, that
  // saw nothing; a close crop of the window (20, 20, 50 wide), 5 image px
  // per crop px, that saw a person everywhere. Its edges lie inside the
  // image and fade over 2 px.
  PersonMask loose{100, 100, 100, std::vector<uint8_t>(10000, 0)};
  loose.bytes[size_t(5 * 100 + 5)] = 90;  // the loose crop's own answer stays
  const PersonMask close{10, 10, 10, std::vector<uint8_t>(100, 255)};
  layCropInto(loose, {{0, 0, 100}, 100}, close, {{20, 20, 50}, 10}, 100, 100);
  auto at = [&](int x, int y) { return int(loose.bytes[size_t(y * 100 + x)]); };
  EXPECT_EQ(at(45, 45), 255);
  EXPECT_EQ(at(22, 45), 255);
  EXPECT_EQ(at(20, 45), 64);  // half a pixel in: a quarter of the fade
  EXPECT_EQ(at(19, 45), 0);   // outside the close window
  EXPECT_EQ(at(69, 45), 64);
  EXPECT_EQ(at(70, 45), 0);
  EXPECT_EQ(at(5, 5), 90);
  // At the image's own edge the close window does not fade.
  PersonMask edge{100, 100, 100, std::vector<uint8_t>(10000, 0)};
  layCropInto(edge, {{0, 0, 100}, 100}, close, {{0, 0, 50}, 10}, 100, 100);
  EXPECT_EQ(int(edge.bytes[size_t(20 * 100 + 0)]), 255);
  EXPECT_EQ(int(edge.bytes[size_t(20 * 100 + 49)]), 64);
}

TEST(CloseAround, HoldsTheWholeBoxClearOfTheFadeAndStaysInTheImage) {
  struct Case {
    const char* name;
    PixelBox box;
    int64_t width, height;
  };
  const Case cases[] = {
      {"upright, in the middle", {200, 100, 300, 400}, 640, 480},
      {"at the left edge, reaching the bottom", {35, 84, 171, 475}, 640, 480},
      {"lying across", {100, 200, 500, 300}, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CropWindow window = closeAround(c.box, c.width, c.height);
    const double fade = kWindowEdgeFade * window.side;
    EXPECT_NEAR(window.side, c.box.longerSide() * (1 + 2 * kCloseMargin), 1e-9);
    auto clear = [&](double boxEdge, double windowEdge, double frame) {
      return windowEdge <= 0 || windowEdge >= frame || std::abs(boxEdge - windowEdge) >= fade;
    };
    EXPECT_TRUE(clear(c.box.x0, window.left, double(c.width)));
    EXPECT_TRUE(clear(c.box.y0, window.top, double(c.height)));
    EXPECT_TRUE(clear(c.box.x1, window.left + window.side, double(c.width)));
    EXPECT_TRUE(clear(c.box.y1, window.top + window.side, double(c.height)));
    EXPECT_LE(window.left, c.box.x0);
    EXPECT_GE(window.left + window.side, c.box.x1);
  }
}

TEST(TurnedTransform, TurnsTheCropAboutItsCentreAndBack) {
  // A 100 px window centred on (50, 60) seen by a 10 x 10 crop: 10 image px
  // per crop px. Where the crop's top centre and right centre land, turned
  // by nothing, a quarter turn either way, and half a turn.
  struct Case {
    const char* name;
    double angle;
    double topX, topY;      // crop point (5, 0)
    double rightX, rightY;  // crop point (10, 5)
  };
  const double quarter = std::numbers::pi / 2;
  const Case cases[] = {
      {"upright", 0, 50, 10, 100, 60},
      {"a quarter turn: the crop's top lies to the image's right", quarter, 100, 60, 50, 110},
      {"a quarter turn back: the top lies to the left", -quarter, 0, 60, 50, 10},
      {"half a turn: upside down", 2 * quarter, 50, 110, 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TurnedTransform transform{{50, 60, 100, c.angle}, 10};
    double x = 0, y = 0;
    transform.toImage(5, 0, x, y);
    EXPECT_NEAR(x, c.topX, 1e-9);
    EXPECT_NEAR(y, c.topY, 1e-9);
    transform.toImage(10, 5, x, y);
    EXPECT_NEAR(x, c.rightX, 1e-9);
    EXPECT_NEAR(y, c.rightY, 1e-9);
    for (double u : {0.0, 2.5, 9.75}) {
      double cropX = 0, cropY = 0;
      transform.toImage(u, 10 - u, x, y);
      transform.toCrop(x, y, cropX, cropY);
      EXPECT_NEAR(cropX, u, 1e-9);
      EXPECT_NEAR(cropY, 10 - u, 1e-9);
    }
  }
}

TEST(SampleCrop, TurnedWindowTakesTheImageTurned) {
  // 8 x 6 gradient: pixel (x, y) holds (10x, 10y, 7). A 4 px window centred
  // on (4, 3), one image pixel per crop pixel.
  const RgbImage image = gradientImage();
  const ImagePyramid pyramid(image);
  // Upright, it is the ordinary window's crop.
  EXPECT_EQ(sampleCrop(pyramid, TurnedTransform{{4, 3, 4, 0}, 4}).pixels, sampleCrop(image, {{2, 1, 4}, 4}).pixels);
  // A quarter turn: the crop's row v runs down image column 2 + (3 - v)...
  // crop pixel (u, v) lies at image pixel (5 - v, 1 + u).
  const RgbImage turned = sampleCrop(pyramid, TurnedTransform{{4, 3, 4, std::numbers::pi / 2}, 4});
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) {
      const uint8_t* pixel = &turned.pixels[size_t(v * 4 + u) * 3];
      EXPECT_EQ(pixel[0], 10 * (5 - v)) << u << "," << v;
      EXPECT_EQ(pixel[1], 10 * (1 + u)) << u << "," << v;
    }
}

TEST(TurnedMaskInto, LaysATurnedCropsMaskOntoAnUprightCrop) {
  // The turned crop of the test above, its mask bright in its top row only
  // (image column 5, rows 1 to 4); the upright crop is the whole 8 x 8 area
  // at one image pixel per crop pixel.
  PersonMask mask{4, 4, 4, std::vector<uint8_t>(16, 0)};
  std::fill(mask.bytes.begin(), mask.bytes.begin() + 4, 255);
  const TurnedTransform turned{{4, 3, 4, std::numbers::pi / 2}, 4};
  const PersonMask upright = turnedMaskInto(mask, turned, {{0, 0, 8}, 8});
  ASSERT_EQ(upright.width, 8);
  ASSERT_EQ(upright.bytes.size(), 64u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int value = upright.bytes[size_t(y * 8 + x)];
      if (x == 5 && y >= 1 && y <= 4) {
        EXPECT_EQ(value, 255) << x << "," << y;
      } else if (x < 2 || x > 5 || y < 1 || y > 4) {
        EXPECT_EQ(value, 0) << "outside the turned window " << x << "," << y;
      } else {
        EXPECT_LE(value, 128) << x << "," << y;
      }
    }
}

TEST(TurnedWindowWeights, FadeToNothingAtTheTurnedWindowsEdges) {
  // A 40 px window turned a quarter about (20, 20) over an upright 40 x 40
  // crop, one image pixel per crop pixel: its edges are the crop's, and its
  // fade 1.6 px wide.
  const TurnedTransform turned{{20, 20, 40, std::numbers::pi / 2}, 40};
  const std::vector<float> weights = turnedWindowWeights(turned, {{0, 0, 40}, 40});
  ASSERT_EQ(weights.size(), 1600u);
  EXPECT_FLOAT_EQ(weights[size_t(20 * 40 + 20)], 1);
  EXPECT_NEAR(weights[size_t(20 * 40 + 0)], 0.5 / 1.6, 1e-6);  // half a pixel in from the edge
  EXPECT_NEAR(weights[size_t(39 * 40 + 20)], 0.5 / 1.6, 1e-6);
  EXPECT_FLOAT_EQ(weights[size_t(20 * 40 + 2)], 1);
  // A smaller turned window: what lies beyond it gets no weight.
  const std::vector<float> small = turnedWindowWeights({{20, 20, 10, 0.3}, 10}, {{0, 0, 40}, 40});
  EXPECT_FLOAT_EQ(small[size_t(2 * 40 + 2)], 0);
  EXPECT_FLOAT_EQ(small[size_t(20 * 40 + 20)], 1);
}

TEST(BodyWindow, CentresOnTheHipsAndTurnsTheShouldersUp) {
  // Landmarks on a 256 crop of a window 512 px wide from (100, 0): 2 image
  // px per crop px. Hips at (128, 160), shoulders 60 px away; the farthest
  // present landmark 80 px from the hips.
  const CropTransform crop{{100, 0, 512}, 256};
  auto body = [](double shoulderX, double shoulderY, float hipPresence) {
    std::vector<PoseLandmark> points(PosePresence::kLandmarks, PoseLandmark{128, 160, 1, 1});
    points[0] = {128, 80, 1, 1};         // the nose, 80 px above the hips
    points[30] = {128, 400, 1, 0.1f};    // a foot placed far off but not present: ignored
    points[PosePresence::kLeftShoulder] = {float(shoulderX - 10), float(shoulderY), 1, 1};
    points[PosePresence::kRightShoulder] = {float(shoulderX + 10), float(shoulderY), 1, 1};
    points[PosePresence::kLeftHip] = {118, 160, 1, hipPresence};
    points[PosePresence::kRightHip] = {138, 160, 1, 1};
    return points;
  };
  struct Case {
    const char* name;
    std::vector<PoseLandmark> landmarks;
    bool found;
    double angle;
  };
  const double eighth = std::numbers::pi / 4;
  const Case cases[] = {
      {"upright", body(128, 100, 1), true, 0},
      {"leaning right", body(128 + 42.4264, 160 - 42.4264, 1), true, eighth},
      {"bent over to the left", body(128 - 60, 160, 1), true, -2 * eighth},
      {"hips not placed", body(128, 100, 0.2f), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TurnedWindow> window = bodyWindow(c.landmarks, crop);
    ASSERT_EQ(window.has_value(), c.found);
    if (!window) continue;
    EXPECT_NEAR(window->centreX, 100 + 2 * 128, 1e-9);
    EXPECT_NEAR(window->centreY, 2 * 160, 1e-9);
    EXPECT_NEAR(window->angle, c.angle, 1e-4);
    EXPECT_NEAR(window->side, 2 * kBodyMargin * 80 * 2, 1e-3);
  }
  EXPECT_FALSE(bodyWindow({}, crop).has_value());
}

// A 4 x 4 crop of an 8 x 8 image (2 image pixels per crop pixel), the
// person's box its left half.
TEST(JoinPoseMask, PoseAddsLimbsDropsDoubtsAndKeepsWhatIsSure) {
  const CropTransform transform{{0, 0, 8}, 4};
  const PixelBox box{0, 0, 4, 8};
  auto mask = [](std::vector<uint8_t> bytes) { return PersonMask{4, 4, 4, std::move(bytes)}; };
  // Rows: a limb the general mask lost, a table rail it half believes in,
  // a sure shoulder the pose mask leaves out, doubts where the pose network
  // sees some of the person.
  const PersonMask general = mask({255, 255, 20, 0,     // row 0: general lost the limb at column 2
                                   255, 255, 180, 0,    // row 1: a rail at column 2
                                   255, 240, 240, 0,    // row 2: sure shoulder at columns 1-2
                                   255, 255, 150, 0});  // row 3: doubt at column 2
  const PersonMask pose = mask({255, 255, 250, 0,       //
                                255, 255, 0, 0,         //
                                255, 0, 0, 0,           //
                                255, 255, 38, 0});      // pose 0.15: half the support
  PersonMask joined = general;
  ASSERT_TRUE(joinPoseMask(joined, pose, transform, box));
  EXPECT_EQ(joined.bytes[2], 250);      // the limb, from the pose mask
  EXPECT_EQ(joined.bytes[6], 0);        // the rail, dropped
  EXPECT_EQ(joined.bytes[9], 240);      // the sure shoulder stands
  EXPECT_EQ(joined.bytes[10], 240);
  EXPECT_NEAR(joined.bytes[14], 150 * 38 / (0.3 * 255), 1);  // a doubt scaled by the support
  EXPECT_EQ(joined.bytes[3], 0);

  // A pose mask that follows someone else (little of it inside the box) is
  // not joined, and the general mask stays as it was.
  const PersonMask neighbour = mask({0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255});
  PersonMask untouched = general;
  EXPECT_FALSE(poseMaskFollows(general, neighbour, transform, box));
  EXPECT_TRUE(poseMaskFollows(general, pose, transform, box));
  EXPECT_FALSE(joinPoseMask(untouched, neighbour, transform, box));
  EXPECT_EQ(untouched.bytes, general.bytes);
  // Masks not of the crop's size are not joined either.
  PersonMask small{2, 2, 2, std::vector<uint8_t>(4, 255)};
  EXPECT_FALSE(joinPoseMask(small, small, transform, box));
}

}  // namespace
}  // namespace cameo
