#include "person/face_proposals.h"

#include <gtest/gtest.h>

namespace cameo {
namespace {

// A 20 x 20 face: its body 80 wide, from 12 above the face to 140 below
// its top, wherever the image leaves room; the image's edges cut it.
TEST(FaceProposals, BodyBelowTheFaceClippedToTheImage) {
  struct Case {
    const char* name;
    float faceX0, faceY0;
    int64_t imageWidth, imageHeight;
    PixelBox expected;
  };
  const Case cases[] = {
      {"room all round", 100, 50, 400, 400, {70, 38, 150, 190}},
      {"a close-up: feet and hair past the frame", 100, 5, 300, 120, {70, 0, 150, 120}},
      {"at the left edge, head cut by the frame", -8, 50, 400, 400, {0, 38, 42, 190}},
      {"at the right edge", 390, 50, 400, 400, {360, 38, 400, 190}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectedFace face{c.faceX0, c.faceY0, c.faceX0 + 20, c.faceY0 + 20, 0.9f, {}};
    const PixelBox body = bodyFromFace(face, c.imageWidth, c.imageHeight);
    EXPECT_DOUBLE_EQ(body.x0, c.expected.x0);
    EXPECT_DOUBLE_EQ(body.y0, c.expected.y0);
    EXPECT_DOUBLE_EQ(body.x1, c.expected.x1);
    EXPECT_DOUBLE_EQ(body.y1, c.expected.y1);
  }
  // A face wholly outside the image gives an empty box.
  const PixelBox outside = bodyFromFace(DetectedFace{-200, 10, -180, 30, 0.9f, {}}, 400, 400);
  EXPECT_EQ(outside.width(), 0);
}

}  // namespace
}  // namespace cameo
