// Gaussian-like blur of an 8-bit alpha plane, used for the soft text shadow.
//
// Three box passes in each direction approximate a Gaussian of the given
// standard deviation; the cost per pixel does not depend on the blur size, so
// shadows of large type on big canvases stay cheap. Pixels outside the plane
// count as transparent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cameo {

// Widths (odd, in pixels) of the three box passes whose combined variance is
// closest to sigmaPx squared. A width of 1 leaves the plane unchanged.
std::array<int, 3> boxWidthsForSigma(double sigmaPx);

// Blurs width x height alpha values in place; rows are strideBytes apart and
// the bytes between a row's end and the next row are left untouched.
void blurAlphaPlane(uint8_t* alpha, int width, int height, ptrdiff_t strideBytes, double sigmaPx);

}  // namespace cameo
