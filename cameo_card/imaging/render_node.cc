/*
 * Provides the rectangle intersection, the default red-channel render and two buffer helpers that
 * nodes build on. The helpers take areas in canvas coordinates, where rows count upwards, and turn
 * them into buffer lines, which run top row first, through bufferRow, so callers need not flip
 * rows themselves.
 */
#include "imaging/render_node.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace cameo {

PixelArea PixelArea::intersection(const PixelArea& other) const {
  const int64_t left = std::max(x, other.x);
  const int64_t bottom = std::max(y, other.y);
  const int64_t right = std::min(x + width, other.x + other.width);
  const int64_t top = std::min(y + height, other.y + other.height);
  // Rectangles that do not meet give a negative difference, raised to 0 here so that isEmpty()
  // holds and pixelCount() is not negative.
  return {left, bottom, std::max<int64_t>(0, right - left), std::max<int64_t>(0, top - bottom)};
}

void RenderNode::renderRed(const PixelArea& area, float* red) const {
  const auto rgba = std::make_unique_for_overwrite<float[]>(size_t(area.pixelCount() * kChannels));
  render(area, rgba.get());
  for (int64_t i = 0; i < area.pixelCount(); ++i) red[i] = rgba[i * 4];
}

void clearOutside(const PixelArea& area, const PixelArea& inside, float* out, int channels) {
  if (inside.isEmpty()) {
    std::fill_n(out, area.pixelCount() * channels, 0.0f);
    return;
  }
  for (int64_t row = area.y; row < area.y + area.height; ++row) {
    float* line = out + bufferRow(area, row) * area.width * channels;
    if (row < inside.y || row >= inside.y + inside.height) {
      std::fill_n(line, area.width * channels, 0.0f);
      continue;
    }
    std::fill_n(line, (inside.x - area.x) * channels, 0.0f);
    // For an area of 8 columns from x = 10 and an inside covering columns 12 to 15, two pixels are
    // cleared on the left, right is 6, and two more are cleared from there.
    const int64_t right = inside.x + inside.width - area.x;
    std::fill_n(line + right * channels, (area.width - right) * channels, 0.0f);
  }
}

void placeInto(const PixelArea& area, float* out, const PixelArea& part, const float* partPixels, int channels) {
  for (int64_t row = part.y; row < part.y + part.height; ++row) {
    const float* from = partPixels + bufferRow(part, row) * part.width * channels;
    float* to = out + (bufferRow(area, row) * area.width + (part.x - area.x)) * channels;
    std::memcpy(to, from, size_t(part.width * channels) * sizeof(float));
  }
}

}  // namespace cameo
