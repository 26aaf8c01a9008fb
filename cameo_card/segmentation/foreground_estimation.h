// The person's own colour at the partly transparent pixels of a matte. A
// pixel at the edge mixes the person's colour F with the background's B:
// I = alpha F + (1 - alpha) B. Showing I with alpha over another background
// keeps a ring of the old one; showing F does not. F is estimated by two
// rounds of local means (first wide, over cells, then narrow, per pixel) of
// the person's and the background's colours, each corrected towards the
// observed mixture ("blur fusion": fast, and close to the iterative methods).
#pragma once

#include "segmentation/person_mask.h"

namespace cameo {

// photograph and alpha of the same size (alpha.bytesPerRow honoured).
// Returns an image of that size holding the estimated foreground colour where
// 0 < alpha < 255 and at clear pixels next to those (which upsampling the
// matte blends in), and the photograph's colour elsewhere. Throws
// SegmentationError when the sizes disagree or the images are empty.
RgbImage estimateForeground(const RgbImage& photograph, const PersonMask& alpha);

}  // namespace cameo
