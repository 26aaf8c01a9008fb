/*
 * Runs the people detector on the full guide, then the face detector on a smaller pyramid level,
 * and returns both sets of boxes in guide pixels. Scores and the two timings go into the caller's
 * report.
 */
#include "person/propose_people.h"

#include <algorithm>

#include "person/search_clock.h"
#include "person/verification.h"

namespace cameo {

using search_clock::Clock;
using search_clock::millisecondsSince;

Proposals proposePeople(PeopleDetector& detector, FaceDetector& faces, const RgbImage& guide,
                        const ImagePyramid& guideLevels, PersonSearchReport& seen) {
  Proposals proposals;
  Clock::time_point start = Clock::now();
  proposals.detections = detectPeople(detector, guide, kProposalScore);
  // Written as a negated comparison so that a NaN side is dropped along with empty and inverted
  // boxes.
  std::erase_if(proposals.detections.people,
                [](const ProposedPerson& p) { return !(p.box.width() > 0) || !(p.box.height() > 0); });
  seen.detectMs = millisecondsSince(start);
  seen.bestPersonScore = proposals.detections.bestPersonScore;
  seen.bestOtherScore = proposals.detections.bestOtherScore;

  start = Clock::now();
  size_t level = 0;
  // Long sides of 1600, 800, 400 and 200 stop at 400; a guide already under the limit stays at
  // level 0.
  while (level + 1 < guideLevels.levels() &&
         std::max(guideLevels.level(level + 1).width, guideLevels.level(level + 1).height) >= kFaceLookLongSide)
    ++level;
  const RgbImage& small = guideLevels.level(level);
  const float toGuide = float(double(guide.width) / double(small.width));
  proposals.faces = faces.detect(small);
  for (DetectedFace& face : proposals.faces) {
    face.x0 *= toGuide, face.y0 *= toGuide, face.x1 *= toGuide, face.y1 *= toGuide;
    for (FacePoint& point : face.keypoints) point.x *= toGuide, point.y *= toGuide;
  }
  seen.faceMs = millisecondsSince(start);
  return proposals;
}

}  // namespace cameo
