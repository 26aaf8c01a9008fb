#include "person/crop_witnesses.h"

#include <functional>

#include <gtest/gtest.h>

#include "segmentation/trimap.h"

namespace cameo {
namespace {

// A 200 x 100 image; crops are drawn in image pixels (scale 1 when the
// window's side equals the crop's size).
constexpr int64_t kWidth = 200, kHeight = 100;
const PixelBox kPersonBox{30, 20, 50, 60};
constexpr double kReach = 1;  // the whole crop is laid

PersonMask paint(int64_t size, const CropWindow& window, const std::function<uint8_t(double, double)>& at) {
  PersonMask mask{size, size, size, std::vector<uint8_t>(size_t(size * size), 0)};
  const CropTransform transform{window, size};
  for (int64_t v = 0; v < size; ++v)
    for (int64_t u = 0; u < size; ++u)
      mask.bytes[size_t(v * size + u)] = at(transform.imageX(double(u) + 0.5), transform.imageY(double(v) + 0.5));
  return mask;
}

bool inside(const PixelBox& box, double x, double y) { return x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1; }

// A crop answer over `window` whose segmenter saw `at`, laid as it saw it.
CropAnswer answerOf(const CropWindow& window, const PixelBox& box, const std::function<uint8_t(double, double)>& at) {
  const int64_t size = int64_t(window.side);
  PersonMask seen = paint(size, window, at);
  PersonMask kept = seen;
  return {std::move(seen), std::move(kept), CropTransform{window, size}, box};
}

uint8_t keptAt(const CropAnswer& answer, double x, double y) {
  const int64_t u = int64_t(answer.transform.cropX(x)), v = int64_t(answer.transform.cropY(y));
  return answer.kept.bytes[size_t(v * answer.kept.bytesPerRow + u)];
}

// The person's own crop: the body fills the box, and the segmenter also
// took a strip beside it, right of the box (x 50-70, y 30-40), for more of it.
const PixelBox kStrip{50, 30, 70, 40};
CropAnswer personWithStrip() {
  return answerOf({0, 0, 100}, kPersonBox, [](double x, double y) -> uint8_t {
    return inside(kPersonBox, x, y) ? 255 : inside(kStrip, x, y) ? 200 : 0;
  });
}

TEST(CropWitnesses, AWitnessCoversThePersonsBoxAndSeesThemAsWellAsTheirOwnCrop) {
  struct Case {
    const char* name;
    CropWindow window;
    uint8_t inBox;  // what the other crop says over the person's box
    bool expected;
  };
  const Case cases[] = {
      {"covers the box and sees the person", {0, 0, 100}, 255, true},
      {"sees them a little above the share of their own crop's mean", {0, 0, 100},
       uint8_t(255 * (kWitnessShare + 0.05)), true},
      {"sees them a little below it: attending to someone else", {0, 0, 100}, uint8_t(255 * (kWitnessShare - 0.05)),
       false},
      {"sees nothing there", {0, 0, 100}, 0, false},
      {"covers a tenth of the box", {48, 0, 100}, 255, false},
      {"covers three quarters of the box", {35, 0, 100}, 255, true},
      {"lies elsewhere", {100, 0, 100}, 255, false},
  };
  const CropAnswer person = personWithStrip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CropAnswer other = answerOf(c.window, {120, 20, 140, 60}, [&](double x, double y) -> uint8_t {
      return inside(kPersonBox, x, y) ? c.inBox : 0;
    });
    EXPECT_EQ(witnesses(other, person, kWidth, kHeight), c.expected);
  }
}

TEST(CropWitnesses, BeyondTheBoxAnAnswerYieldsToAWitnessSureOfBackground) {
  struct Case {
    const char* name;
    uint8_t witnessOnStrip;  // what the witness says over the strip
    bool stripKept;
  };
  const Case cases[] = {
      {"the witness sees background", 0, false},
      {"the witness is as sure as the matte's background", uint8_t(255 * kWitnessSure), false},
      {"the witness sees the person there too", 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CropAnswer> answers{personWithStrip(),
                                    answerOf({0, 0, 100}, {120, 20, 140, 60}, [&](double x, double y) -> uint8_t {
                                      return inside(kPersonBox, x, y) ? 255 : inside(kStrip, x, y) ? c.witnessOnStrip : 0;
                                    })};
    yieldToWitnesses(answers, 0, kReach, kWidth, kHeight);
    const uint8_t strip = keptAt(answers[0], 60, 35);
    if (c.stripKept) {
      EXPECT_EQ(strip, 200);
    } else {
      EXPECT_LT(strip, uint8_t(255 * kRegionLow)) << "the strip must fall out of the matte's region";
    }
    EXPECT_EQ(keptAt(answers[0], 40, 40), 255) << "the body inside the box is the person's own crop's";
  }
}

TEST(CropWitnesses, OnlyWitnessesAreHeardAndOnlyBeyondTheBox) {
  // A crop that does not see the person (attending to its own figure) says
  // background over the strip and over the box: it is not heard at all.
  {
    std::vector<CropAnswer> answers{personWithStrip(),
                                    answerOf({0, 0, 100}, {120, 20, 140, 60}, [](double, double) -> uint8_t { return 0; })};
    yieldToWitnesses(answers, 0, kReach, kWidth, kHeight);
    EXPECT_EQ(keptAt(answers[0], 60, 35), 200);
    EXPECT_EQ(keptAt(answers[0], 40, 40), 255);
  }
  // A witness that sees the upper body only (mean over the box 0.75 of the
  // person's own) leaves the lower body alone: inside the box it has no say.
  {
    std::vector<CropAnswer> answers{personWithStrip(),
                                    answerOf({0, 0, 100}, {120, 20, 140, 60}, [](double x, double y) -> uint8_t {
                                      return inside(kPersonBox, x, y) && y < 50 ? 255 : 0;
                                    })};
    ASSERT_TRUE(witnesses(answers[1], answers[0], kWidth, kHeight));
    yieldToWitnesses(answers, 0, kReach, kWidth, kHeight);
    EXPECT_EQ(keptAt(answers[0], 40, 55), 255);
    EXPECT_EQ(keptAt(answers[0], 60, 35), 0);
  }
}

TEST(CropWitnesses, AWitnessHasNoSayBeyondItsWindowAndFadesInFromItsEdge) {
  // The witness's window ends at x = 62, inside the image: over the strip
  // left of it the witness is heard, right of it not, and at its edge the
  // cap rises over kWindowEdgeFade of its side, so no straight cut is made.
  std::vector<CropAnswer> answers{personWithStrip(),
                                  answerOf({0, 0, 62}, {120, 20, 140, 60}, [](double x, double y) -> uint8_t {
                                    return inside(kPersonBox, x, y) ? 255 : 0;
                                  })};
  ASSERT_TRUE(witnesses(answers[1], answers[0], kWidth, kHeight));
  yieldToWitnesses(answers, 0, kReach, kWidth, kHeight);
  EXPECT_EQ(keptAt(answers[0], 55, 35), 0);
  const uint8_t atEdge = keptAt(answers[0], 60.5, 35);
  EXPECT_GT(atEdge, 0);
  EXPECT_LT(atEdge, 200);
  EXPECT_EQ(keptAt(answers[0], 66, 35), 200);
}

TEST(CropWitnesses, AlongThePhotographsFrameAWitnessFades) {
  // Hair above a box that starts just under the photograph's top: the
  // witness, whose window reaches past the frame, says background there,
  // guessing from the padding. It is heard fully only kWindowEdgeFade of its
  // side (4 px) below the frame.
  const PixelBox box{30, 8, 50, 60};
  const auto hair = [&](double x, double y) -> uint8_t { return x >= 30 && x < 50 && y < 8 ? 200 : 0; };
  std::vector<CropAnswer> answers{
      answerOf({0, -20, 100}, box, [&](double x, double y) -> uint8_t { return inside(box, x, y) ? 255 : hair(x, y); }),
      answerOf({0, -20, 100}, {120, 20, 140, 60}, [&](double x, double y) -> uint8_t { return inside(box, x, y) ? 255 : 0; })};
  yieldToWitnesses(answers, 0, kReach, kWidth, kHeight);
  EXPECT_EQ(keptAt(answers[0], 40, 0.5), 200);
  const uint8_t lower = keptAt(answers[0], 40, 2.5);
  EXPECT_GT(lower, uint8_t(255 * kRegionLow));
  EXPECT_LT(lower, 200);
  EXPECT_EQ(keptAt(answers[0], 40, 6.5), 0);
}

}  // namespace
}  // namespace cameo
