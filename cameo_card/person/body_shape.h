#pragma once
// Whether the body the pose network placed on a crop has a human shape.
//
// The network always answers with a whole skeleton, and on an animal it can
// be sure of one: on a swan it put the head on the swan's head, a shoulder
// on that same head with the whole arm folded into it, the other shoulder
// down the neck and the hips and legs on the body and its reflection
// (presence 0.86). However a person stands, sits, turns or is cut by the
// frame, each of their arms reaches out of the head: the shoulder lies a
// neck's length from the nose, and an elbow or a hand further still unless
// the arm points at the camera from that shoulder.
//
// armReach measures that on the network's landmarks: for each arm, the
// farthest of its shoulder, elbow and wrist from the nose; the smaller of
// the two arms' values, in torso lengths (from the shoulders' midpoint to
// the hips'). Landmarks the network guesses outside the crop or behind the
// body count as placed: it places them where a body would have them.

#include <vector>

#include "segmentation/pose_presence.h"

namespace cameo {

// armReach at or above which a body is human. Measured on every proposal
// of the evaluation set (and the sample portrait, also in a panorama) that
// the pose network confirms: people's photographs 0.32-3.8, the lowest a
// sliver of a man's hair (0.32), a violinist half hidden behind another
// (0.36), a body laid on the flag beside a portrait (0.49); people the
// detector is sure of, not checked in the search, 0.66-3.0. Not people: the
// swan 0.14, a cygnet 0.23 (its presence 0.46 confirms nothing anyway), a
// jacket hanging in a garage 0.25. The middle of the swan's gap to the
// people: 0.23.
constexpr float kHumanArmReach = 0.23f;

// The body's armReach, in torso lengths; 0 for a body whose shoulders and
// hips the network put in one place, and for fewer landmarks than a body has.
float armReach(const std::vector<PoseLandmark>& landmarks);

// armReach(landmarks) >= kHumanArmReach.
bool humanBody(const std::vector<PoseLandmark>& landmarks);

}  // namespace cameo
