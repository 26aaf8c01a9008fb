// Straight bands of one colour that cross a person's mask and go on beyond
// it on both sides: the rail of a table in front of a player's legs, a pole
// behind a shoulder. The networks take the part inside a person's outline
// for the person; but parts of a person end (an arm in a hand, a leg in a
// foot), and something held ends in or passes through the hand that holds
// it. A band that runs into the mask, through it and out again, in line and
// in the same colour at both ends, is an object in front of or behind the
// person, and its pixels inside the mask are taken out.
#pragma once

#include <vector>

#include "person/person_crop.h"
#include "segmentation/person_mask.h"

namespace cameo {

// A point of the guide, in guide pixels.
struct GuidePoint {
  double x = 0, y = 0;
};

// A person whose hands the pose network placed: bands are judged only in
// their box (anyone else may hold what crosses them unseen), and a band that
// passes near one of their hands is held, not crossing.
struct HandsKnown {
  PixelBox box;                  // guide pixels
  std::vector<GuidePoint> hands; // wrists and hand points
};

// A band found crossing the mask, in guide pixels: its midline is the line
// x cos(angle) + y sin(angle) = offset, the stretch inside the mask runs
// from `from` to `to` along (-sin(angle), cos(angle)).
struct CrossingBand {
  double angle = 0, offset = 0, width = 0, from = 0, to = 0;
  uint8_t colour[3] = {0, 0, 0};  // the band's colour outside the mask
};

// The bands crossing `mask` (guide-sized, bytesPerRow honoured) within the
// boxes of `people`.
std::vector<CrossingBand> findCrossingBands(const PersonMask& mask, const RgbImage& guide,
                                            const std::vector<HandsKnown>& people);

// Takes the bands out of the mask: the pixels of each band's stretch inside
// it whose colour is the band's. Returns how many pixels were cleared.
int64_t clearCrossingBands(PersonMask& mask, const RgbImage& guide, const std::vector<CrossingBand>& bands);

}  // namespace cameo
