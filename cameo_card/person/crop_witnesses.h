#pragma once
// Other crops as witnesses of a person's surroundings.
//
// A person's answer is believed a little beyond their box (the keep region:
// hands, hair and elbows a detector's box cuts off), and there the segmenter
// may take what touches the body for more of it: the lit edge of a bar's
// counter below a sitting woman, at 0.5 to 0.95. A neighbour's crop often
// holds the same person whole and sees that strip as plain background. So
// beyond a person's box their crop's answer yields to every witness: another
// crop that sees the person as well as their own crop does. Where a witness
// is sure there is background, the answer falls below what the matte takes
// for the person. A crop that sees the person poorly (attending to a nearer
// figure of its own) is no witness: it would cut a foot it never looked at.
// Inside the box a person's own crop has the last word; crowds' crops
// disagree there on each other's heads.

#include <cstdint>
#include <vector>

#include "person/person_crop.h"
#include "segmentation/person_mask.h"

namespace cameo {

// One person's crop: the segmenter's own answer on it (`seen`, size x size,
// 255 = person; before any other network's mask is joined in, which would
// drop everyone but the person it follows), the answer to lay over the map
// (`kept`, the same size) and where the crop lies.
struct CropAnswer {
  PersonMask seen, kept;
  CropTransform transform;
  PixelBox box;
};

// A witness's window covers at least kWitnessCover of the person's box
// (inside the image) and its mean answer over that part reaches
// kWitnessShare of the person's own crop's mean over the box. Measured on
// the evaluation set: the crops of the sitting couple see each other at
// 1.1-1.3 times their own mean, the three men's at 0.95-1.1, the mariachi
// trumpeter's sees the box round the whole group at 0.72 (and holds the
// pillar beyond that box's top as background); the billiard player's crop
// sees the standing man beside him at 0.59, and where it misses the
// player's own trouser it would take off what the man's answer lays there;
// the crop of a man filling the room's right half sees the man across the
// room at 0.05 (it would cut his foot). Shares from 0.6 to 0.7 change the
// same photographs. The trumpeter's crop covers 0.35 of the group's box: a
// cover from 0.1 to 0.3 takes the pillar out, 0.35 to 0.75 leaves it, and
// at 0.01 a girl's crop covering 0.07 of the group's box cuts the guitar's
// head along that box's edge.
constexpr double kWitnessCover = 0.2;
constexpr double kWitnessShare = 0.65;

// A witness's answer of kWitnessSure or less keeps a pixel out of the
// person: it caps the answer at kRegionLow (trimap.h) or less. Above it the
// cap rises in proportion, reaching 1 at kWitnessSure / kRegionLow (a third).
// Measured: the bar's counter in the man's crop 0.00-0.05, the body beside
// it 0.9 and more; 0.05 to 0.2 change the same photographs.
constexpr float kWitnessSure = 0.1f;

// Whether `other` witnesses `person` on an imageWidth x imageHeight image.
bool witnesses(const CropAnswer& other, const CropAnswer& person, int64_t imageWidth, int64_t imageHeight);

// Caps `answers[i].kept` beyond its box by what each witness among the other
// answers says there, min(1, says kRegionLow / kWitnessSure), weighted by how
// clearly the witness's window sees the point (full weight from
// kWindowEdgeFade of its side in from the edges of its part inside the
// image, the photograph's frame included, none outside it), so a witness's
// window edge cuts no straight line. Only the answer within `reach` of its
// box's longer side beyond the box is looked at: past that it is not laid
// anyway. The answers' `seen` masks are read, never changed.
void yieldToWitnesses(std::vector<CropAnswer>& answers, size_t i, double reach, int64_t imageWidth,
                      int64_t imageHeight);

}  // namespace cameo
