#include "person/face_proposals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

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

// The body hangs from the face the way the face looks: a face at (200, 200)
// with room all round, its body four face widths across its own frame and
// from 0.6 face heights above its top to 7 below, whichever way that lies.
TEST(FaceProposals, BodyFollowsTheFaceWhicheverWayItIsTurned) {
  struct Case {
    const char* name;
    float faceWidth, faceHeight;  // of the face's box in the image
    int quarterTurns;
    PixelBox expected;
  };
  const Case cases[] = {
      {"upright: below the face", 20, 20, 0, {170, 188, 250, 340}},
      {"head towards the right: the body lies to the left", 20, 20, 1, {80, 170, 232, 250}},
      {"upside down: the body stands above the face", 20, 20, 2, {170, 80, 250, 232}},
      {"head towards the left: the body lies to the right", 20, 20, 3, {188, 170, 340, 250}},
      // A face on its side is wider in the image than tall: its height
      // (brows to chin) runs across the image.
      {"a face 30 long lying with its head to the right", 30, 20, 1, {20, 170, 248, 250}},
      {"turns taken modulo four", 20, 20, -1, {188, 170, 340, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectedFace face{200, 200, 200 + c.faceWidth, 200 + c.faceHeight, 0.9f, {}};
    const PixelBox body = bodyFromFace(face, c.quarterTurns, 400, 400);
    EXPECT_DOUBLE_EQ(body.x0, c.expected.x0);
    EXPECT_DOUBLE_EQ(body.y0, c.expected.y0);
    EXPECT_DOUBLE_EQ(body.x1, c.expected.x1);
    EXPECT_DOUBLE_EQ(body.y1, c.expected.y1);
  }
}

// A face's points turned about its centre by `degrees` (the way
// TurnedWindow counts: positive leans the top of the head to the right).
DetectedFace faceTurnedBy(double degrees) {
  const double angle = degrees * std::numbers::pi / 180, c = std::cos(angle), s = std::sin(angle);
  DetectedFace face{200, 200, 220, 220, 0.9f, {}};
  // Upright: the eyes level above the centre, nose, mouth below; the ears
  // beside the eyes (points the roll must not be read from: they are
  // placed level here whatever the turn, as the network places them on a
  // turned face).
  const FacePoint upright[kFaceKeypoints] = {{-5, -3}, {5, -3}, {0, 1}, {0, 6}, {-9, -2}, {9, -2}};
  for (size_t i = 0; i < kFaceKeypoints; ++i) {
    const bool ear = i == kRightEar || i == kLeftEar;
    const double x = upright[i].x, y = upright[i].y;
    face.keypoints[i] = ear ? FacePoint{float(210 + x), float(210 + y)}
                            : FacePoint{float(210 + c * x - s * y), float(210 + s * x + c * y)};
  }
  return face;
}

// The roll is read from the eyes and the mouth; a head tilted on an upright
// body keeps its body upright, a face turned further is taken for a person
// turned by the nearest quarter.
TEST(FaceProposals, BodyTurnsByTheNearestQuarterOfTheFacesRoll) {
  struct Case {
    double degrees;
    int quarterTurns;
  };
  const Case cases[] = {{0, 0}, {30, 0}, {-30, 0}, {60, 1}, {90, 1}, {120, 1}, {180, 2}, {-150, 2}, {-90, 3}, {-60, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    const DetectedFace face = faceTurnedBy(c.degrees);
    EXPECT_NEAR(std::remainder(faceRoll(face) * 180 / std::numbers::pi - c.degrees, 360.0), 0, 1e-3);  // float points
    EXPECT_EQ(faceQuarterTurns(face), c.quarterTurns);
    const PixelBox implied = bodyFromFace(face, 400, 400), turned = bodyFromFace(face, c.quarterTurns, 400, 400);
    EXPECT_DOUBLE_EQ(implied.x0, turned.x0);
    EXPECT_DOUBLE_EQ(implied.y0, turned.y0);
    EXPECT_DOUBLE_EQ(implied.x1, turned.x1);
    EXPECT_DOUBLE_EQ(implied.y1, turned.y1);
  }
  // A face whose points all lie in one place (none placed) is upright.
  EXPECT_EQ(faceQuarterTurns(DetectedFace{200, 200, 220, 220, 0.9f, {}}), 0);
}

// A detector's box 100 wide, 250 tall: its own head lies at the top, in the
// middle; the heads of the neighbours and of the row in front that its crop
// also shows do not.
TEST(FaceProposals, TheHeadOfABoxsOwnPerson) {
  const PixelBox box{100, 100, 200, 350};
  struct Case {
    const char* name;
    float centreX, centreY, side;
    bool own;
  };
  const Case cases[] = {
      {"in the middle at the top", 150, 135, 35, true},
      {"a little off-centre, lower", 130, 150, 30, true},
      {"large: a head and shoulders box", 150, 150, 60, true},
      {"the neighbour's, at the box's edge", 100, 110, 32, false},
      {"the neighbour's, beyond the box", 215, 105, 32, false},
      {"the row in front: centred but low", 150, 180, 40, false},
      {"above the box", 150, 95, 35, false},
      {"a small face far behind", 150, 130, 12, false},
      {"larger than the box: not a head of its person", 150, 130, 90, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float half = c.side / 2;
    const DetectedFace face{c.centreX - half, c.centreY - half, c.centreX + half, c.centreY + half, 0.9f, {}};
    EXPECT_EQ(isOwnHead(face, box), c.own);
  }
  // A box wider than tall (a face low in a short box) ends where the box ends.
  EXPECT_FALSE(isOwnHead(DetectedFace{130, 150, 170, 190, 0.9f, {}}, PixelBox{100, 100, 200, 160}));
  EXPECT_FALSE(isOwnHead(DetectedFace{130, 110, 170, 150, 0.9f, {}}, PixelBox{100, 100, 100, 160}));
}

// The same box; faces 40 wide at its top, centred across it unless said.
TEST(FaceProposals, ABoxThatCutsItsPersonsFaceIsRaisedToHoldTheHair) {
  const PixelBox box{100, 100, 200, 350};
  struct Case {
    const char* name;
    float x0, y0, side;
    double expectedTop;
  };
  const Case cases[] = {
      {"begun at the chin: raised to the hair", 130, 60, 40, 60 - kAboveFaceInFaces * 40},
      {"begun at the eyes", 130, 85, 40, 85 - kAboveFaceInFaces * 40},
      {"holding the face: as it is", 130, 110, 40, 100},
      {"holding the face but not all the hair: as it is", 130, 101, 40, 100},
      {"a head far above: someone behind", 130, 20, 40, 100},
      {"the neighbour's head above the box's corner", 70, 70, 40, 100},
      {"a small face far behind", 145, 90, 12, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectedFace face{c.x0, c.y0, c.x0 + c.side, c.y0 + c.side, 0.9f, {}};
    const PixelBox raised = raisedToHead(box, face);
    EXPECT_DOUBLE_EQ(raised.y0, c.expectedTop);
    EXPECT_EQ(raised.x0, box.x0);
    EXPECT_EQ(raised.x1, box.x1);
    EXPECT_EQ(raised.y1, box.y1);
  }
  // Near the photograph's top the hair lies past it: raised to the top.
  EXPECT_DOUBLE_EQ(raisedToHead(PixelBox{100, 20, 200, 270}, DetectedFace{130, 0, 170, 40, 0.9f, {}}).y0, 0);
}

}  // namespace
}  // namespace cameo
