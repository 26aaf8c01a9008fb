#include "intake/canvas_size.h"

#include <cmath>

#include "core/intro_error.h"

namespace cameo {

namespace {

// 2^63: the first double above every int64_t value.
constexpr double kInt64Bound = 9223372036854775808.0;

int64_t truncatedSide(double length) {
  const double whole = std::trunc(length);
  if (!std::isfinite(whole) || whole >= kInt64Bound || whole < -kInt64Bound) fail("PERSON_IMAGE_INVALID");
  return static_cast<int64_t>(whole);
}

}  // namespace

Canvas canvasSizeOf(const Rect& extent) {
  const Canvas size{truncatedSide(extent.width), truncatedSide(extent.height)};
  if (size.width < kMinCanvasWidth) fail("PERSON_IMAGE_INVALID");
  if (size.height < kMinCanvasHeight) fail("PERSON_IMAGE_INVALID");
  // Both sides are positive here, so width * height <= max exactly when
  // width <= max / height in integer division, and nothing can overflow.
  if (size.width > kMaxCanvasPixels / size.height) fail("PERSON_IMAGE_INVALID");
  return size;
}

}  // namespace cameo
