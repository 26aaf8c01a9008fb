#include "segmentation/trimap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "segmentation/mask_refinement.h"
#include "segmentation/segmentation_error.h"
#include "segmentation/segmentation_test_support.h"

namespace cameo {
namespace {

// A probability map drawn from rectangles, later ones over earlier ones.
struct Patch {
  int64_t x0, y0, x1, y1;
  float probability;
};
PersonMask drawn(int64_t width, int64_t height, std::initializer_list<Patch> patches) {
  PersonMask mask{width, height, width, std::vector<uint8_t>(size_t(width * height), 0)};
  for (const Patch& p : patches)
    for (int64_t y = p.y0; y < p.y1; ++y)
      for (int64_t x = p.x0; x < p.x1; ++x) mask.bytes[size_t(y * width + x)] = uint8_t(std::lround(p.probability * 255));
  return mask;
}

// A guide whose colours follow the same rectangles: person pixels light,
// background dark, so the band's alpha has edges to follow.
RgbImage guideOf(const PersonMask& person) {
  RgbImage guide = testing::uniformImage(person.width, person.height, 40);
  for (size_t i = 0; i < person.bytes.size(); ++i)
    if (person.bytes[i] > 0)
      for (size_t c = 0; c < 3; ++c) guide.pixels[i * 3 + c] = 200;
  return guide;
}

uint8_t at(const PersonMask& mask, int64_t x, int64_t y) { return mask.bytes[size_t(y * mask.bytesPerRow + x)]; }
uint8_t classAt(const Trimap& trimap, int64_t x, int64_t y) { return trimap.classes[size_t(y * trimap.width + x)]; }

TEST(Trimap, DoubtInsideABodyIsOpaqueAndAFaintBlobIsDropped) {
  // A body 120 x 200 whose middle the networks doubt (0.5) around a sure
  // face (0.9), and apart from it a blob of 0.35 with nothing sure in it.
  const PersonMask probability = drawn(400, 300, {{40, 50, 160, 250, 0.5f}, {80, 60, 120, 100, 0.9f},
                                                  {260, 100, 340, 180, 0.35f}});
  const Trimap trimap = makeTrimap(probability);
  EXPECT_EQ(classAt(trimap, 100, 180), Trimap::kPerson);  // the doubted middle
  EXPECT_EQ(classAt(trimap, 300, 140), Trimap::kBackground);  // the blob
  EXPECT_EQ(classAt(trimap, 40, 150), Trimap::kBand);  // the body's edge
  EXPECT_EQ(classAt(trimap, 39, 150), Trimap::kBand);
  EXPECT_EQ(classAt(trimap, 10, 150), Trimap::kBackground);

  const PersonMask alpha = solveMatte(trimap, guideOf(drawn(400, 300, {{40, 50, 160, 250, 1.0f}})));
  EXPECT_EQ(at(alpha, 100, 180), 255);
  EXPECT_EQ(at(alpha, 300, 140), 0);
  // The band follows the photograph's edge: inside it opaque, outside clear.
  EXPECT_GE(at(alpha, 41, 150), 230);
  EXPECT_LE(at(alpha, 37, 150), 25);
}

TEST(Trimap, ThinLimbKeepsItsWidthAndASmallPersonKeepsASoftEdge) {
  // A large body with a thin arm (6 px wide, 0.8) reaching out of it, and a
  // small person 8 px wide far off. The band of the body (1/160 of 800 = 5
  // px) must not eat the arm, and the small person's band is narrower
  // than the body's: a quarter of its half-width, at least one pixel.
  const PersonMask probability = drawn(800, 400, {{100, 50, 300, 390, 0.95f}, {300, 150, 500, 156, 0.8f},
                                                  {700, 300, 708, 340, 0.9f}});
  const Trimap trimap = makeTrimap(probability);
  EXPECT_EQ(classAt(trimap, 200, 200), Trimap::kPerson);
  EXPECT_EQ(classAt(trimap, 95, 200), Trimap::kBand);  // 5 px out from the body
  EXPECT_EQ(classAt(trimap, 94, 200), Trimap::kBackground);
  EXPECT_EQ(classAt(trimap, 698, 320), Trimap::kBackground);  // 2 px out from the small person
  EXPECT_EQ(classAt(trimap, 699, 320), Trimap::kBand);

  const PersonMask alpha = solveMatte(trimap, guideOf(probability));
  for (int64_t y = 150; y < 156; ++y) {
    SCOPED_TRACE(y);
    EXPECT_GE(at(alpha, 420, y), 200);  // the arm, all its width
  }
  EXPECT_LE(at(alpha, 420, 147), 40);
  EXPECT_LE(at(alpha, 420, 158), 40);
  EXPECT_GE(at(alpha, 704, 320), 200);  // the small person's middle
}

TEST(Trimap, ASureSmallHeadTheColourOfTheWallStaysOpaqueButADoubtedOneIsLeftToColour) {
  // A large body (light, 0.95) and on it a head 8 px wide, narrower than
  // two bands (5 px each), coloured like the wall behind it: the colour
  // model alone would take the head for wall. Where the networks are sure
  // of it the head's middle stays opaque and only its rim is soft; doubted
  // at 0.5 it is the colour model's, as before.
  struct Case {
    float head;
    int minimumMiddle, maximumMiddle;
  };
  for (const Case c : {Case{0.95f, 160, 255}, Case{0.8f, 40, 160}, Case{0.5f, 0, 30}}) {
    SCOPED_TRACE(c.head);
    const PersonMask probability = drawn(800, 400, {{100, 50, 300, 390, 0.95f}, {194, 20, 202, 50, c.head}});
    const Trimap trimap = makeTrimap(probability);
    RgbImage guide = guideOf(drawn(800, 400, {{100, 50, 300, 390, 1.0f}}));
    const PersonMask alpha = solveMatte(trimap, guide);
    for (int64_t y : {28, 36}) {
      SCOPED_TRACE(y);
      EXPECT_EQ(classAt(trimap, 197, y), Trimap::kBand);
      EXPECT_GE(at(alpha, 197, y), c.minimumMiddle);
      EXPECT_GE(at(alpha, 198, y), c.minimumMiddle);
      EXPECT_LE(at(alpha, 197, y), c.maximumMiddle);
      EXPECT_LE(at(alpha, 194, y), 60);  // the rim keeps its softness
      EXPECT_LE(at(alpha, 190, y), 10);  // and no wall beside it is made solid
    }
    // The floor holds only inside the region, deeper than the rim.
    EXPECT_EQ(trimap.floor[size_t(36 * 800 + 194)], 0);
    EXPECT_EQ(trimap.floor[size_t(36 * 800 + 192)], 0);
  }
}

TEST(Trimap, NothingSureMeansNoRegionAndBadMapsAreRefused) {
  const Trimap empty = makeTrimap(drawn(50, 40, {{10, 10, 30, 30, 0.6f}}));
  for (uint8_t c : empty.classes) ASSERT_EQ(c, Trimap::kBackground);
  EXPECT_THROW(makeTrimap(PersonMask{}), SegmentationError);
  EXPECT_THROW(makeTrimap(PersonMask{10, 10, 10, std::vector<uint8_t>(50)}), SegmentationError);
}

}  // namespace
}  // namespace cameo
