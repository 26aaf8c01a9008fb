#include "imaging/render_node.h"

#include <algorithm>
#include <cstring>

namespace cameo {

PixelArea PixelArea::intersection(const PixelArea& other) const {
  const int64_t left = std::max(x, other.x);
  const int64_t bottom = std::max(y, other.y);
  const int64_t right = std::min(x + width, other.x + other.width);
  const int64_t top = std::min(y + height, other.y + other.height);
  return {left, bottom, std::max<int64_t>(0, right - left), std::max<int64_t>(0, top - bottom)};
}

void RenderNode::renderRed(const PixelArea& area, float* red) const {
  std::vector<float> rgba(static_cast<size_t>(area.pixelCount() * kChannels));
  render(area, rgba.data());
  for (int64_t i = 0; i < area.pixelCount(); ++i) red[i] = rgba[i * 4];
}

void placeInto(const PixelArea& area, float* out, const PixelArea& part, const float* partPixels, int channels) {
  for (int64_t row = part.y; row < part.y + part.height; ++row) {
    const float* from = partPixels + bufferRow(part, row) * part.width * channels;
    float* to = out + (bufferRow(area, row) * area.width + (part.x - area.x)) * channels;
    std::memcpy(to, from, size_t(part.width * channels) * sizeof(float));
  }
}

}  // namespace cameo
