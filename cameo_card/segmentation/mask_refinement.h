// Edge-aware refinement of the network's low-resolution mask. The mask is
// upsampled to the guide's size with a colour guided filter: locally the
// result is a linear function of the guide's RGB, so its transitions move
// onto the photograph's own edges (hair, shoulders) instead of the blurry
// steps of a plain bilinear upsampling. The filter's coefficients are
// computed at a working resolution of at most kWorkingLongSide pixels and
// applied to the guide at full size. Where the network is already sure of a
// pixel (probability near 0 or 1) its answer is kept; the guide decides the
// uncertain band along the outline.
#pragma once

#include "segmentation/person_mask.h"

namespace cameo {

// Long side, in pixels, at which the filter's coefficients are computed.
constexpr int64_t kWorkingLongSide = 256;

// lowRes: any size, bytesPerRow honoured. guide: the photograph resampled,
// long side up to about 1024 px. Returns a mask of the guide's size with
// bytesPerRow == width. Throws SegmentationError on empty or inconsistent
// images.
PersonMask refineMask(const PersonMask& lowRes, const RgbImage& guide);

}  // namespace cameo
