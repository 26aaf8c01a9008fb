#pragma once
// The body a face implies: a person proposed from a face the face detector
// found, as a box for the search to verify and segment like any detector's
// box. The body hangs from the face the way the face looks: in the face's
// own frame, a box centred on the face, kBodyWidthInFaces face widths wide,
// from kAboveFaceInFaces face heights above the face's top (the hair) to
// kBelowFaceInFaces face heights below it (the feet of a standing person);
// that box is turned with the face by whole quarter turns (faceQuarterTurns)
// and clipped to the image. A person lying or leaning sideways, or one in a
// photograph stored on its side, gets a box along their body rather than an
// upright one that cuts it across. A seated or cut-off person gets a box
// reaching too far, which the image's edge or the segmenter cuts back; a box
// too short would lose the legs.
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

// Which way a face looks, in radians, as TurnedWindow's angle counts it: 0
// upright, pi / 2 with the top of the head towards the image's right (the
// body below it to the left), pi upside down. Read from the line between
// the eyes' midpoint and the mouth, the points the network places best on a
// turned face (the eyes and the ears it tends to place level, as on an
// upright face). Measured on the evaluation set's faces at 0.5 and more,
// as they lie and turned each quarter way (bench/README.md): the 22 upright
// faces read within 32 degrees of upright; of 29 faces of people turned a
// quarter, 27 read within 36 degrees of their turn, one 45 off and one
// upright; the network places the points of the 4 upside-down faces as on
// an upright face.
double faceRoll(const DetectedFace& face);

// The face's roll rounded to whole quarter turns, 0 to 3, counted as the
// roll (1: the top of the head towards the image's right). A head tilted on
// an upright body stays upright (the set's upright faces lean 32 degrees at
// most); a face turned a quarter reads 54 degrees or more from upright but
// for one at 45.
int faceQuarterTurns(const DetectedFace& face);

// The body box of `face`, turned by `quarterTurns` (as faceQuarterTurns
// counts them), in an imageWidth x imageHeight image: non-empty for a body
// that overlaps the image, empty (x0 == x1 or y0 == y1) for one wholly
// outside it. The face's width is taken across its own frame: the box's
// width upright, its height turned a quarter.
PixelBox bodyFromFace(const DetectedFace& face, int quarterTurns, int64_t imageWidth, int64_t imageHeight);

// The body box of `face` turned as the face looks.
inline PixelBox bodyFromFace(const DetectedFace& face, int64_t imageWidth, int64_t imageHeight) {
  return bodyFromFace(face, faceQuarterTurns(face), imageWidth, imageHeight);
}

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
