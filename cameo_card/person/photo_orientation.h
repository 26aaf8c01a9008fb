#pragma once
// Between a photograph's stored grid and the way it is meant to be seen. A
// camera held upright for a portrait usually stores its pixels sideways and
// records an orientation (EXIF's 1 to 8) for viewers to turn them by; the
// card keeps the stored grid, but its networks know only upright people, so
// the search looks at the guide as displayed and lays its answer back.
//
// Orientations, as the file records them: 1 upright, 2 mirrored left to
// right, 3 turned half a turn, 4 mirrored top to bottom, 5 mirrored along
// the main diagonal (transposed), 6 turned a quarter clockwise to be seen,
// 7 mirrored along the other diagonal, 8 turned a quarter anticlockwise to
// be seen. Anything else is taken as 1.
//
// Coordinates: pixels of an RgbImage, x to the right and y down from the
// top-left corner.

#include <cstdint>

#include "person/person_crop.h"

namespace cameo {

class PhotoOrientation {
 public:
  // storedWidth x storedHeight: the stored grid's size.
  PhotoOrientation(int orientation, int64_t storedWidth, int64_t storedHeight);

  bool upright() const { return orientation_ == 1; }
  // Whether the displayed image's sides are the stored one's swapped.
  bool swapsSides() const { return orientation_ >= 5; }
  int64_t displayedWidth() const { return swapsSides() ? storedHeight_ : storedWidth_; }
  int64_t displayedHeight() const { return swapsSides() ? storedWidth_ : storedHeight_; }

  // The stored grid's continuous point seen at displayed point (u, v).
  void storedPoint(double u, double v, double& x, double& y) const;
  // Where the stored grid's continuous point (x, y) is seen: the inverse.
  void displayedPoint(double x, double y, double& u, double& v) const;

  // The guide as it is meant to be seen.
  RgbImage displayed(const RgbImage& stored) const;
  // A map made on the displayed image, laid back on the stored grid.
  ProbabilityMap stored(const ProbabilityMap& displayed) const;
  // A displayed box's place on the stored grid.
  PixelBox storedBox(const PixelBox& displayed) const;
  // Where a box on the stored grid is seen.
  PixelBox displayedBox(const PixelBox& stored) const;

 private:
  // The stored pixel shown at displayed pixel (u, v).
  int64_t storedIndex(int64_t u, int64_t v) const;

  int orientation_;
  int64_t storedWidth_, storedHeight_;
};

// The orientation in which what lies turned `quarterTurns` quarter turns
// clockwise on the stored grid (0 to 3; others taken modulo 4) is seen
// upright: 1, 8, 3 or 6.
int orientationShowingUpright(int quarterTurns);

}  // namespace cameo
