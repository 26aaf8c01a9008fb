#include "person/body_shape.h"

#include <gtest/gtest.h>

namespace cameo {
namespace {

using P = PosePresence;

struct Point {
  float x, y;
};

// A skeleton: the nose, each arm's shoulder, elbow and wrist (left, right)
// and the hips; every other landmark on the nose.
struct Skeleton {
  Point nose;
  Point leftArm[3], rightArm[3];
  Point leftHip, rightHip;

  std::vector<PoseLandmark> landmarks() const {
    std::vector<PoseLandmark> points(P::kLandmarks, PoseLandmark{nose.x, nose.y, 1, 1});
    auto put = [&](size_t i, Point p) { points[i] = {p.x, p.y, 1, 1}; };
    put(P::kLeftShoulder, leftArm[0]), put(P::kLeftElbow, leftArm[1]), put(P::kLeftWrist, leftArm[2]);
    put(P::kRightShoulder, rightArm[0]), put(P::kRightElbow, rightArm[1]), put(P::kRightWrist, rightArm[2]);
    put(P::kLeftHip, leftHip), put(P::kRightHip, rightHip);
    return points;
  }
};

TEST(BodyShape, ArmReachIsTheShorterArmsFarthestJointFromTheNoseInTorsoLengths) {
  // Torso 100 (shoulders' midpoint at y 30, hips' at 130). The left arm
  // hangs (its wrist 121.7 from the nose), the right is raised beside the
  // head: its farthest joint, the wrist, lies 50 from the nose.
  const Skeleton body{{100, 0},
                      {{80, 30}, {80, 80}, {80, 120}},
                      {{120, 30}, {140, 0}, {130, -40}},
                      {90, 130},
                      {110, 130}};
  EXPECT_NEAR(armReach(body.landmarks()), 0.5f, 1e-5f);
}

TEST(BodyShape, PeopleInAnyPoseAreHumanAnArmFoldedIntoTheHeadIsNot) {
  struct Case {
    const char* name;
    Skeleton body;
    bool human;
  };
  const Case cases[] = {
      {"standing, arms down",
       {{128, 60}, {{108, 90}, {104, 130}, {102, 165}}, {{148, 90}, {152, 130}, {154, 165}}, {115, 160}, {141, 160}},
       true},
      {"both hands on the face",
       {{128, 60}, {{108, 90}, {100, 110}, {124, 62}}, {{148, 90}, {156, 110}, {132, 62}}, {115, 160}, {141, 160}},
       true},
      {"head and shoulders, the arms and hips guessed below the crop",
       {{128, 100}, {{80, 190}, {70, 300}, {75, 380}}, {{176, 190}, {186, 300}, {181, 380}}, {105, 360}, {151, 360}},
       true},
      {"side view, the shoulders on one another",
       {{140, 60}, {{128, 90}, {130, 125}, {135, 155}}, {{128, 90}, {130, 125}, {135, 155}}, {126, 160}, {126, 160}},
       true},
      // Its reach is its neck: the shortest a human arm has.
      {"an arm pointing at the camera",
       {{128, 60}, {{108, 90}, {108, 90}, {108, 90}}, {{148, 90}, {152, 130}, {154, 165}}, {115, 160}, {141, 160}},
       true},
      // A swan's head and neck: one shoulder on the head with its elbow and
      // wrist, the other down the neck, the hips on the body far below.
      {"a shoulder on the nose, its arm folded into the head",
       {{101, 85}, {{101, 85}, {97, 79}, {98, 82}}, {{117, 97}, {127, 117}, {117, 138}}, {104, 138}, {116, 142}},
       false},
      {"every landmark in one place",
       {{50, 50}, {{50, 50}, {50, 50}, {50, 50}}, {{50, 50}, {50, 50}, {50, 50}}, {50, 50}, {50, 50}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(armReach(c.body.landmarks()));
    EXPECT_EQ(humanBody(c.body.landmarks()), c.human);
  }
  EXPECT_EQ(armReach({}), 0.0f);
}

}  // namespace
}  // namespace cameo
