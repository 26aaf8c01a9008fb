#include "imaging/strip_render.h"

#include <memory>
#include <vector>

#include "imaging/worker_pool.h"

namespace cameo {

void premultiplyRow(const uint8_t* straight, int64_t pixels, float* premultiplied) {
  for (int64_t i = 0; i < pixels; ++i) {
    const float alpha = straight[i * 4 + 3];
    for (int c = 0; c < 3; ++c) premultiplied[i * 4 + c] = float(straight[i * 4 + c]) * alpha / kMax;
    premultiplied[i * 4 + 3] = alpha;
  }
}

void unpremultiplyRow(const float* premultiplied, int64_t pixels, uint8_t* straight) {
  for (int64_t i = 0; i < pixels; ++i) {
    const float* p = premultiplied + i * 4;
    const float alpha = std::clamp(p[3], 0.0f, kMax);
    const float unpremultiply = alpha > 0 ? kMax / alpha : 0.0f;
    for (int c = 0; c < 3; ++c) straight[i * 4 + c] = toByte(p[c] * unpremultiply);
    straight[i * 4 + 3] = toByte(alpha);
  }
}

void forStripsInParallel(int64_t height, const std::function<void(int64_t, int64_t)>& fn) {
  const int64_t strips = (height + kStripRows - 1) / kStripRows;
  runInParallel(strips, 0, [&](int64_t strip, int) {
    const int64_t first = strip * kStripRows;
    fn(first, std::min(kStripRows, height - first));
  });
}

void renderStraightRgba8(const RenderNode& node, const PixelArea& area, uint8_t* out) {
  if (area.isEmpty()) return;
  const bool opaque = node.isOpaque();
  // Not zeroed first: every node fills all of the area it is asked for.
  const std::unique_ptr<float[]> pixels(new float[size_t(std::min(kStripRows, area.height) * area.width * kChannels)]);
  // Strips from the top, the order of the output rows.
  for (int64_t done = 0; done < area.height; done += kStripRows) {
    const int64_t rows = std::min(kStripRows, area.height - done);
    const PixelArea strip{area.x, area.y + area.height - done - rows, area.width, rows};
    node.render(strip, pixels.get());
    uint8_t* to = out + done * area.width * kChannels;
    if (opaque) {
      for (int64_t i = 0; i < strip.pixelCount() * kChannels; ++i) to[i] = toByte(pixels[size_t(i)]);
      continue;
    }
    unpremultiplyRow(pixels.get(), strip.pixelCount(), to);
  }
}

}  // namespace cameo
