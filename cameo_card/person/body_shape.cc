/*
 * Scores a pose by how far its less extended arm gets from the nose, relative to the torso, and
 * compares that ratio with a threshold; unusable input scores 0, which is below it.
 */
#include "person/body_shape.h"

#include <algorithm>
#include <cmath>

namespace cameo {
namespace {

double distance(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

double distance(const PoseLandmark& a, const PoseLandmark& b) { return distance(a.x, a.y, b.x, b.y); }

}  // namespace

float armReach(const std::vector<PoseLandmark>& landmarks) {
  using P = PosePresence;
  // Vector indexing is unchecked, so this must come before the lookups below.
  if (landmarks.size() < P::kLandmarks) return 0;
  const PoseLandmark& leftShoulder = landmarks[P::kLeftShoulder];
  const PoseLandmark& rightShoulder = landmarks[P::kRightShoulder];
  const PoseLandmark& leftHip = landmarks[P::kLeftHip];
  const PoseLandmark& rightHip = landmarks[P::kRightHip];
  const double torso = distance((leftShoulder.x + rightShoulder.x) / 2.0, (leftShoulder.y + rightShoulder.y) / 2.0,
                                (leftHip.x + rightHip.x) / 2.0, (leftHip.y + rightHip.y) / 2.0);
  // Negated so that a NaN length also returns 0 instead of reaching the division.
  if (!(torso > 0)) return 0;
  const PoseLandmark& nose = landmarks[P::kNose];
  auto reachOf = [&](size_t shoulder, size_t elbow, size_t wrist) {
    return std::max({distance(nose, landmarks[shoulder]), distance(nose, landmarks[elbow]),
                     distance(nose, landmarks[wrist])});
  };
  // One folded arm is enough to fail: its farthest joint 7.2 from the nose over a torso of 49
  // gives about 0.15, under 0.23.
  const double reach = std::min(reachOf(P::kLeftShoulder, P::kLeftElbow, P::kLeftWrist),
                                reachOf(P::kRightShoulder, P::kRightElbow, P::kRightWrist));
  return float(reach / torso);
}

bool humanBody(const std::vector<PoseLandmark>& landmarks) { return armReach(landmarks) >= kHumanArmReach; }

}  // namespace cameo
