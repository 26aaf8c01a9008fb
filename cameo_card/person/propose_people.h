#pragma once
// Propose: where people may be. Two proposers that fail in different ways:
// the people detector, which knows people from animals and things but
// misses close-ups, halftone prints and people cut by the frame, and the
// face detector, which finds faces where the detector sees no body.
// Nothing here decides who is a person (verify_people.h does).
//
// Coordinates: the guide's pixels, x to the right and y down from the
// top-left corner.

#include <vector>

#include "person/detection_windows.h"
#include "person/person_crop.h"
#include "person/search_report.h"
#include "segmentation/face_detector.h"
#include "segmentation/people_detector.h"

namespace cameo {

// The face detector looks at the guide's halving whose long side is nearest
// above this: it letterboxes into 192 pixels, and averaging a larger image
// down costs time for nothing.
constexpr int64_t kFaceLookLongSide = 384;

struct Proposals {
  ProposedPeople detections;        // the detector's person boxes, best first, and its scene
  std::vector<DetectedFace> faces;  // faces at or above the face detector's threshold, best first
};

// Runs both proposers on the guide (guideLevels: its halvings). Fills the
// report's detector scores and times.
Proposals proposePeople(PeopleDetector& detector, FaceDetector& faces, const RgbImage& guide,
                        const ImagePyramid& guideLevels, PersonSearchReport& seen);

}  // namespace cameo
