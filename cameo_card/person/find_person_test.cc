#include "person/find_person.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <fstream>
#include <iterator>
#include <utility>

#include "imaging/encoded_test_image.h"
#include "person/photo_orientation.h"

namespace cameo {
namespace {

TEST(PhotoOrientation, ShowsTheStoredGridAsItIsMeantToBeSeenAndLaysMapsBack) {
  // A 3 x 2 stored grid whose pixels hold their own index; what each
  // orientation shows at its displayed top-left and top-right corners.
  RgbImage stored{3, 2, {}};
  for (uint8_t i = 0; i < 6; ++i) stored.pixels.insert(stored.pixels.end(), {i, uint8_t(10 * i), 0});
  struct Case {
    int orientation;
    int64_t width, height;
    uint8_t topLeft, topRight;  // stored indices: 0 1 2 on the top row, 3 4 5 below
  };
  const Case cases[] = {{1, 3, 2, 0, 2}, {2, 3, 2, 2, 0}, {3, 3, 2, 5, 3}, {4, 3, 2, 3, 5},
                        {5, 2, 3, 0, 3}, {6, 2, 3, 3, 0}, {7, 2, 3, 5, 2}, {8, 2, 3, 2, 5},
                        {0, 3, 2, 0, 2}, {9, 3, 2, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    const PhotoOrientation orientation(c.orientation, 3, 2);
    const RgbImage shown = orientation.displayed(stored);
    ASSERT_EQ(shown.width, c.width);
    ASSERT_EQ(shown.height, c.height);
    EXPECT_EQ(shown.pixels[0], c.topLeft);
    EXPECT_EQ(shown.pixels[size_t(c.width - 1) * 3], c.topRight);
    // A map made on what is shown goes back to the pixel it was made on.
    ProbabilityMap map(c.width, c.height);
    for (size_t i = 0; i < map.values.size(); ++i) map.values[i] = float(shown.pixels[i * 3]);
    const ProbabilityMap back = orientation.stored(map);
    ASSERT_EQ(back.width, 3);
    for (size_t i = 0; i < back.values.size(); ++i) EXPECT_EQ(back.values[i], float(i));
    // A box around the shown top-left pixel lies around its stored pixel.
    const PixelBox box = orientation.storedBox({0, 0, 1, 1});
    EXPECT_EQ(int64_t(box.y0) * 3 + int64_t(box.x0), c.topLeft);
    EXPECT_DOUBLE_EQ(box.width(), 1);
  }
}

// Where a stored point is seen, and back: every orientation's displayed
// point is the one whose stored point it came from, and boxes go both ways.
TEST(PhotoOrientation, SeesEachStoredPointWhereItsDisplayedPointCameFrom) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const PhotoOrientation turn(orientation, 30, 20);
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{30.0, 20.0}, std::pair{7.5, 3.25}}) {
      double u = 0, v = 0, backX = 0, backY = 0;
      turn.displayedPoint(x, y, u, v);
      turn.storedPoint(u, v, backX, backY);
      EXPECT_DOUBLE_EQ(backX, x);
      EXPECT_DOUBLE_EQ(backY, y);
    }
    const PixelBox box{2, 3, 12, 8};
    const PixelBox back = turn.storedBox(turn.displayedBox(box));
    EXPECT_DOUBLE_EQ(back.x0, box.x0);
    EXPECT_DOUBLE_EQ(back.y0, box.y0);
    EXPECT_DOUBLE_EQ(back.x1, box.x1);
    EXPECT_DOUBLE_EQ(back.y1, box.y1);
  }
  // What lies turned by quarter turns is seen upright in the orientation
  // that turns it back: a quarter clockwise is seen in 8 (turned a quarter
  // anticlockwise to be seen), a half in 3, three quarters in 6.
  EXPECT_EQ(orientationShowingUpright(0), 1);
  EXPECT_EQ(orientationShowingUpright(1), 8);
  EXPECT_EQ(orientationShowingUpright(2), 3);
  EXPECT_EQ(orientationShowingUpright(3), 6);
  EXPECT_EQ(orientationShowingUpright(-1), 6);
}

// The portrait stored as a camera turned `orientation` would store it, the
// file recording that orientation, so that it shows upright.
std::string portraitStoredAs(const vips::VImage& upright, int orientation) {
  vips::VImage stored = upright;
  switch (orientation) {
    case 2: stored = upright.flip(VIPS_DIRECTION_HORIZONTAL); break;
    case 3: stored = upright.rot(VIPS_ANGLE_D180); break;
    case 4: stored = upright.flip(VIPS_DIRECTION_VERTICAL); break;
    case 5: stored = upright.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL); break;
    case 6: stored = upright.rot(VIPS_ANGLE_D270); break;
    case 7: stored = upright.rot(VIPS_ANGLE_D270).flip(VIPS_DIRECTION_HORIZONTAL); break;
    case 8: stored = upright.rot(VIPS_ANGLE_D90); break;
    default: break;
  }
  stored = stored.copy();
  stored.set("orientation", orientation);
  return encodedByLibvips(stored, ".jpg", vips::VImage::option()->set("Q", 95));
}

TEST(FindPerson, FindsThePersonInEveryRecordedOrientationOnTheStoredGrid) {
  initImaging();
  std::ifstream in(CAMEO_SAMPLE_PORTRAIT, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const vips::VImage upright = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").resize(0.6);
  const PersonModels models{CAMEO_TEST_MODEL_PATH, CAMEO_TEST_DETECTOR_MODEL_PATH, CAMEO_TEST_POSE_MODEL_PATH,
                            CAMEO_TEST_FULL_FACE_MODEL_PATH};
  std::vector<uint8_t> uprightMask;  // as shown, orientation 1's
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const std::string file = portraitStoredAs(upright, orientation);
    // The fixture is right: the decoder's own turning shows the portrait upright.
    const vips::VImage shown = vips::VImage::new_from_buffer(file.data(), file.size(), "").autorot();
    ASSERT_EQ(shown.width(), upright.width());
    ASSERT_LT((shown - upright).abs().avg(), 6.0);

    const std::optional<Image> photo = Image::decode(std::make_shared<const std::string>(file));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->recordedOrientation(), orientation);
    const Canvas canvas{int64_t(photo->extent().width), int64_t(photo->extent().height)};
    PersonSearchReport report;
    const PersonMatte matte = findPerson(*photo, canvas, models, &report);
    EXPECT_EQ(report.orientation, orientation);
    // The mask lies on the stored grid; shown as the photograph is, it is
    // the upright search's mask.
    const std::vector<uint8_t> rgba = matte.mask.renderRgba8();
    ASSERT_EQ(rgba.size(), size_t(canvas.width * canvas.height * 4));
    const PhotoOrientation turn(orientation, canvas.width, canvas.height);
    RgbImage stored{canvas.width, canvas.height, {}};
    for (size_t i = 0; i < rgba.size(); i += 4) stored.pixels.insert(stored.pixels.end(), {rgba[i], 0, 0});
    const RgbImage asShown = turn.displayed(stored);
    std::vector<uint8_t> mask;
    for (size_t i = 0; i < asShown.pixels.size(); i += 3) mask.push_back(asShown.pixels[i]);
    if (orientation == 1) {
      uprightMask = mask;
      EXPECT_GT(report.maskShare, 0.2);
      continue;
    }
    int64_t both = 0, either = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      both += mask[i] > 128 && uprightMask[i] > 128;
      either += mask[i] > 128 || uprightMask[i] > 128;
    }
    EXPECT_GT(double(both) / double(either), 0.9);
  }
}

}  // namespace
}  // namespace cameo
