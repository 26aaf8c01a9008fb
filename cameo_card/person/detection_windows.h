#pragma once
// Where the people detector looks. The detector sees one small square: a
// photograph of ordinary shape is shrunk to fit it whole, but a panorama
// shrunk that far leaves a person a few pixels tall. A photograph longer
// than kWindowAspect times its short side is therefore looked at in
// overlapping windows along its long side, each window at most
// kWindowAspect times as long as the photograph is short (more when that
// would take more than kMaxWindows looks), neighbours overlapping by at
// least the short side, so that anyone no wider than the strip is tall is
// seen whole in some window.

#include <cstdint>
#include <vector>

#include "person/person_crop.h"
#include "segmentation/people_detector.h"

namespace cameo {

constexpr int64_t kWindowAspect = 4;
constexpr int64_t kMaxWindows = 16;

// The windows for a width x height image, in its pixels, in order along the
// long side: the whole image when it is not too long for one look.
std::vector<PixelBox> detectionWindows(int64_t width, int64_t height);

// People found in `windows` of one image, in that image's pixels. A box
// that a window's inner edge cuts through (an edge that is not the image's)
// is the part of someone another window sees whole: it is dropped when a
// box of another window holds most of it. Duplicates from overlapping
// windows are then suppressed as within one look. The best scores are the
// best of any window.
PeopleDetections mergeWindowDetections(const std::vector<PixelBox>& windows,
                                       const std::vector<PeopleDetections>& perWindow, int64_t imageWidth,
                                       int64_t imageHeight);

// A proposed person in the image's pixels, and what the detector saw overall.
struct ProposedPerson {
  PixelBox box;
  float score = 0;
};
struct ProposedPeople {
  std::vector<ProposedPerson> people;  // best first
  float bestPersonScore = 0, bestOtherScore = 0;
};

// Runs the detector on each of the image's windows, each shrunk to the
// detector's input size, and merges what they found.
ProposedPeople detectPeople(PeopleDetector& detector, const RgbImage& image, float minScore);

}  // namespace cameo
