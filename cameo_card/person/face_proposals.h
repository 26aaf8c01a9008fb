#pragma once
// The body a face implies: a person proposed from a face the face detector
// found, as a box for the search to verify and segment like any detector's
// box. The person is taken to be upright below the face: a box centred on
// the face, kBodyWidthInFaces face widths wide, from kAboveFaceInFaces face
// heights above the face box (the hair) to kBelowFaceInFaces face heights
// below its top (the feet of a standing person), clipped to the image. A
// seated or cut-off person gets a box reaching too low, which the image's
// edge or the segmenter cuts back; a box too short would lose the legs.
//
// Coordinates are an RgbImage's pixels, as PixelBox's: x to the right and y
// down from the top-left corner.

#include <cstdint>

#include "person/person_crop.h"
#include "segmentation/face_detector.h"

namespace cameo {

constexpr double kBodyWidthInFaces = 3.0;
constexpr double kAboveFaceInFaces = 0.6;
constexpr double kBelowFaceInFaces = 7.0;

// The body box of `face` in an imageWidth x imageHeight image: non-empty for
// a face that overlaps the image, empty (x0 == x1 or y0 == y1) for one
// wholly outside it.
PixelBox bodyFromFace(const DetectedFace& face, int64_t imageWidth, int64_t imageHeight);

}  // namespace cameo
