// Edge-aware refinement of the network's low-resolution mask (coarse person
// probabilities) to the guide's size. Where the network is sure of a pixel
// (probability at least 0.9, or at most 0.1) its answer is kept, made exact:
// 255 or 0. The uncertain band along the outline is decided by the
// photograph, two ways:
// - a colour guided filter: locally the result is a linear function of the
//   guide's RGB, so transitions move onto the photograph's own edges
//   (coefficients computed at most kWorkingLongSide pixels wide, applied to
//   the guide at full size);
// - a colour model: each uncertain pixel is placed on the line between the
//   local colours of the surely-person and the surely-background pixels
//   nearby, which turns a flat wall the network half believes in into
//   background and gives hair strands their partial coverage. It has the
//   say where those two colours differ clearly and explain the pixel.
#pragma once

#include "segmentation/person_mask.h"
#include "segmentation/trimap.h"

namespace cameo {

// Long side, in pixels, at which the filter's coefficients are computed.
constexpr int64_t kWorkingLongSide = 256;

// The largest long side, in pixels, of the guide the program refines on:
// fine enough for hair on a large photograph, and cheap enough.
constexpr int64_t kRefinedLongSide = 2048;

// A panorama halved as far as its long side asks would leave a person a
// few pixels tall: halving stops before the short side drops under
// kGuideShortSideFloor, as long as the guide holds no more pixels than the
// square guide of an ordinary photograph (kMaxGuidePixels), which bounds
// what the refinement costs in time and memory.
constexpr int64_t kGuideShortSideFloor = 256;
constexpr int64_t kMaxGuidePixels = kRefinedLongSide * kRefinedLongSide;

// The guide's long side for a photograph's sides: the photograph's own up to
// kRefinedLongSide, else the photograph halved until it fits (so between
// half and all of kRefinedLongSide), or until a panorama's short side would
// get too short. JPEG decoding shrinks by powers of two for free; the lanczos
// reduction to any other size costs more than the refinement itself on a
// 36-megapixel photograph.
constexpr int64_t refinedGuideLongSide(int64_t longSide, int64_t shortSide) {
  while (longSide > kRefinedLongSide) {
    const int64_t halvedShort = (shortSide + 1) / 2;
    if (halvedShort < kGuideShortSideFloor && longSide * shortSide <= kMaxGuidePixels) break;
    longSide = (longSide + 1) / 2;
    shortSide = halvedShort;
  }
  return longSide;
}

// lowRes: any size, bytesPerRow honoured. guide: the photograph resampled,
// long side up to kRefinedLongSide. Returns a mask of the guide's size with
// bytesPerRow == width. Throws SegmentationError on empty or inconsistent
// images.
PersonMask refineMask(const PersonMask& lowRes, const RgbImage& guide);

// The person's alpha from a trimap of the guide's size: 255 where it says
// person, 0 where it says background, and in its band the same two
// decisions as above, the guided filter moving the region's hard edge onto
// the photograph's and the colour model placing each pixel between the
// sure colours nearby. The band is narrow (see trimap.h), so the filter
// works finer than for a network's coarse answer: at kBandWorkingLongSide.
// No band pixel comes out below the trimap's floor.
constexpr int64_t kBandWorkingLongSide = 512;
// The trimap's planes are taken over, not copied.
PersonMask solveMatte(Trimap trimap, const RgbImage& guide);

}  // namespace cameo
