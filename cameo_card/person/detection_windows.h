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

// A crowd of small people: one look at a photograph of ordinary shape
// proposes at least kCrowdProposals people, and none the detector believes
// in (at its own threshold) spans kSubjectShare of the photograph's width or
// height. Such people are a few dozen pixels tall in the detector's square,
// where it scores them barely above drums and dark backs, so it looks again
// at the four quarters, each kCrowdQuarter of the photograph's width and
// height, overlapping in the middle so that anyone up to a fifth of the
// photograph is seen whole in one of them. Measured: a night crowd 45
// proposals (the largest believed 0.35 of the photograph), a group
// photograph 27 (0.40); the stands behind a footballer 25, but the
// footballer spans 0.80: the photograph is about him, and a closer look at
// the stands more than doubled the search's time and found nobody to keep.
// Every other photograph proposes at most 9.
constexpr size_t kCrowdProposals = 16;
constexpr double kSubjectShare = 0.5;
constexpr double kCrowdQuarter = 0.6;

// Whether one look's detections (boxes in the pixels of a width x height
// image) are a crowd of small people, as above.
bool crowdOfSmallPeople(const PeopleDetections& found, int64_t width, int64_t height);

// The windows for a width x height image, in its pixels, in order along the
// long side: the whole image when it is not too long for one look.
std::vector<PixelBox> detectionWindows(int64_t width, int64_t height);

// The four overlapping quarters of a width x height image, kCrowdQuarter of
// each side, in whole pixels: top left, top right, bottom left, bottom right.
std::vector<PixelBox> crowdQuarters(int64_t width, int64_t height);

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
  bool crowd = false;  // a crowd of small people: its quarters were looked at
};

// Runs the detector on each of the image's windows, each shrunk to the
// detector's input size, and merges what they found; where one look finds a
// crowd, the quarters' looks are merged in as well.
ProposedPeople detectPeople(PeopleDetector& detector, const RgbImage& image, float minScore);

}  // namespace cameo
