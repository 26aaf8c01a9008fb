#pragma once
// The networks know upright people. A person lying or leaning on their side
// (their face says which way: face_proposals.h), or standing on their head,
// is looked at in the guide turned until they stand upright: the crops the
// pose network and the segmenter see follow their body, and so does what
// each answer keeps, instead of an upright window cutting them across.
// quarterTurns counts as faceQuarterTurns does: 1 with the top of the head
// towards the guide's right, 2 upside down, 3 towards its left.
//
// Coordinates: pixels of an RgbImage, x to the right and y down from the
// top-left corner; the frame's are those of the turned guide.

#include <cstdint>

#include "person/person_crop.h"
#include "person/photo_orientation.h"

namespace cameo {

// The guide turned so that a person turned quarterTurns stands upright, and
// its halvings for crops of large windows.
class UprightFrame {
 public:
  UprightFrame(const RgbImage& guide, int quarterTurns);
  UprightFrame(const UprightFrame&) = delete;
  UprightFrame& operator=(const UprightFrame&) = delete;

  const ImagePyramid& levels() const { return levels_; }
  int64_t width() const { return turned_.width; }
  int64_t height() const { return turned_.height; }
  // A guide box's place in the frame.
  PixelBox boxInFrame(const PixelBox& guideBox) const { return turn_.displayedBox(guideBox); }
  // Lays a map made on the frame back over the guide's map: each pixel
  // keeps the larger of the two.
  void layBack(const ProbabilityMap& frameMap, ProbabilityMap& guideMap) const;

 private:
  PhotoOrientation turn_;
  RgbImage turned_;
  ImagePyramid levels_;  // holds turned_ by reference: declared after it
};

// The crop the frame's cropAround window of `box` (a box in the guide's
// pixels) shows, as a turned window of the guide itself (guideWidth x
// guideHeight), sampled at size x size: the pose network's look at a turned
// person without turning the whole guide.
TurnedTransform uprightCropAround(const PixelBox& box, int quarterTurns, int64_t guideWidth, int64_t guideHeight,
                                  int64_t size);

}  // namespace cameo
