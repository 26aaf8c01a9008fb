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
// Measured against the people detector's boxes of the same people (eleven
// photographs, thirteen people): their tops lie 0.3-0.9 face heights above
// the face box (0.5 typical, more under a hat); a standing man's feet 6.8
// face heights below its top, seated people's 4.5-5; their widths are
// 1.8-2.8 face widths for people with their arms at their sides, 3.6-7 with
// arms out or holding an instrument or a tripod, 12 for a footballer
// kicking. Four face widths hold the first group and some of the second.
//
// Coordinates are an RgbImage's pixels, as PixelBox's: x to the right and y
// down from the top-left corner.

#include <cstdint>

#include "person/person_crop.h"
#include "segmentation/face_detector.h"

namespace cameo {

constexpr double kBodyWidthInFaces = 4.0;
constexpr double kAboveFaceInFaces = 0.6;
constexpr double kBelowFaceInFaces = 7.0;

// The body box of `face` in an imageWidth x imageHeight image: non-empty for
// a face that overlaps the image, empty (x0 == x1 or y0 == y1) for one
// wholly outside it.
PixelBox bodyFromFace(const DetectedFace& face, int64_t imageWidth, int64_t imageHeight);

// The other way round: whether `face` is the head of the person in a
// detector's `box` (both in the same pixels), not a neighbour's whose head
// the box's crop also shows. Its centre lies in the middle kOwnHeadAcross of
// the box's width and no lower than kOwnHeadDown box widths below its top
// (and inside the box), and it is kOwnHeadNarrowest to kOwnHeadWidest of the
// box's width. Measured on the 1927 group, the detector's boxes of the back
// row and of the seated front row: their own heads' centres 0.33-0.59 of
// the width across and 0.24-0.46 widths down, 0.28-0.60 of the width wide;
// the neighbours' heads the same crops show lie 0.18 or less and 1.0 or
// more across, or 0.73 widths down and more (the row in front). With
// `reachAbove`, the centre may also lie up to that many box widths above
// the box's top: a box the detector began at the chin.
constexpr double kOwnHeadAcross = 0.6;
constexpr double kOwnHeadDown = 0.6;
constexpr double kOwnHeadNarrowest = 0.2;
constexpr double kOwnHeadWidest = 0.8;
bool isOwnHead(const DetectedFace& face, const PixelBox& box, double reachAbove = 0);

// A detector's box sometimes begins at a person's eyes or chin (the
// standing back row of the 1927 group, against the wall), and their head is
// then cut off by every window and keep region made from it. `box` raised
// to hold the hair above `face` (kAboveFaceInFaces), when `face` is the
// box's own head within kHeadAboveBox box widths above its top (isOwnHead)
// and the box cuts the face itself (its top above the box's); `box`
// otherwise: a box that holds the face holds the hair, or near enough, and
// raising it to a rule's hair line moved the crops of portraits for nothing.
// Never lowered, never above the image (y = 0).
constexpr double kHeadAboveBox = 0.5;
PixelBox raisedToHead(const PixelBox& box, const DetectedFace& face);

}  // namespace cameo
