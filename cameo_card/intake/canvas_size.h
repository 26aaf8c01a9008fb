#pragma once
// The canvas every layer of a run shares: the photograph's extent in whole
// pixels, within the limits the later stages are built for.

#include <cstdint>

#include "core/canvas.h"
#include "imaging/geometry.h"

namespace cameo {

constexpr int64_t kMinCanvasWidth = 320;
constexpr int64_t kMinCanvasHeight = 240;
constexpr int64_t kMaxCanvasPixels = 36'000'000;

// Width and height of extent, each truncated toward zero, both converted
// before either is compared. Throws IntroError "PERSON_IMAGE_INVALID" when the
// width is under kMinCanvasWidth, the height under kMinCanvasHeight, or the
// area over kMaxCanvasPixels (never overflowing, however large the sides); an
// extent that is not finite or does not fit in 64 bits is refused the same
// way, since no image file decodes to one.
Canvas canvasSizeOf(const Rect& extent);

}  // namespace cameo
