#include "segmentation/foreground_estimation.h"

#include <algorithm>

#include "segmentation/matte_planes.h"
#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

constexpr float kByteScale = 1.0f / 255.0f;
// The wide round: the grid's long side in cells and the window radius in
// cells (about 3.5 % of the long side).
constexpr int64_t kCellsOnLongSide = 256;
constexpr int64_t kWideRadius = 4;
// The narrow round: window radius in pixels.
constexpr int64_t kNarrowRadius = 4;

void checkInputs(const RgbImage& photograph, const PersonMask& alpha) {
  if (photograph.width <= 0 || photograph.height <= 0 ||
      photograph.pixels.size() != size_t(photograph.width * photograph.height * 3)) {
    throw SegmentationError("photograph for foreground estimation is empty or its pixels do not match " +
                            std::to_string(photograph.width) + "x" + std::to_string(photograph.height) + " RGB");
  }
  if (alpha.width != photograph.width || alpha.height != photograph.height || alpha.bytesPerRow < alpha.width ||
      alpha.bytes.size() < size_t((alpha.height - 1) * alpha.bytesPerRow + alpha.width)) {
    throw SegmentationError("matte for foreground estimation does not match the photograph's " +
                            std::to_string(photograph.width) + "x" + std::to_string(photograph.height));
  }
}

inline uint8_t toByte(float value) { return uint8_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); }

}  // namespace

RgbImage estimateForeground(const RgbImage& photograph, const PersonMask& alpha) {
  checkInputs(photograph, alpha);
  const int64_t width = photograph.width, height = photograph.height;
  auto alphaAt = [&](int64_t x, int64_t y) { return alpha.bytes[size_t(y * alpha.bytesPerRow + x)]; };

  // Wide round: means of the colours weighted by alpha and by 1 - alpha.
  const int64_t cellSize = std::max<int64_t>(1, (matte::scaleLength(width, height) + kCellsOnLongSide - 1) / kCellsOnLongSide);
  const matte::PersonAndBackgroundMeans means =
      matte::localColourMeans(photograph, cellSize, kWideRadius, [&](int64_t y, float* person, float* background) {
        for (int64_t x = 0; x < width; ++x) {
          person[x] = alphaAt(x, y) * kByteScale;
          background[x] = 1.0f - person[x];
        }
      });
  const std::vector<const matte::Plane*> meanPlanes = {
      &means.person.colour[0],     &means.person.colour[1],     &means.person.colour[2],
      &means.background.colour[0], &means.background.colour[1], &means.background.colour[2]};

  // Blur fusion's correction: F = Fm + a (I - a Fm - (1 - a) Bm), and B alike.
  auto fuse = [](const float image[3], float a, const float personMean[3], const float backgroundMean[3],
                 float personOut[3], float backgroundOut[3]) {
    for (int c = 0; c < 3; ++c) {
      const float error = image[c] - a * personMean[c] - (1 - a) * backgroundMean[c];
      personOut[c] = personMean[c] + a * error;
      backgroundOut[c] = backgroundMean[c] + (1 - a) * error;
    }
  };
  auto imageAt = [&](int64_t x, int64_t y, float out[3]) {
    const uint8_t* pixel = &photograph.pixels[size_t((y * width + x) * 3)];
    for (int c = 0; c < 3; ++c) out[c] = pixel[c] * kByteScale;
  };
  // Pixels whose colour the person layer may read: partly transparent ones,
  // and clear ones next to them, which upsampling blends in.
  auto needsColour = [&](int64_t x, int64_t y) {
    const uint8_t a = alphaAt(x, y);
    if (a == 255) return false;
    if (a > 0) return true;
    for (int64_t v = std::max<int64_t>(0, y - 1); v <= std::min(height - 1, y + 1); ++v)
      for (int64_t u = std::max<int64_t>(0, x - 1); u <= std::min(width - 1, x + 1); ++u)
        if (alphaAt(u, v) > 0) return true;
    return false;
  };

  RgbImage foreground = photograph;
  matte::forRowBands(height, [&](int64_t firstRow, int64_t endRow) {
    // First estimates of F and B at the soft pixels of this band and of the
    // rows the narrow window reaches; an opaque pixel is all person and a
    // clear one all background, so those are read from the photograph.
    const int64_t top = std::max<int64_t>(0, firstRow - kNarrowRadius);
    const int64_t bottom = std::min(height, endRow + kNarrowRadius);
    std::vector<float> first(size_t((bottom - top) * width * 6));
    matte::RowSampler sampler(meanPlanes, matte::cellTaps(width, cellSize, means.person.width),
                              matte::cellTaps(height, cellSize, means.person.height));
    for (int64_t y = top; y < bottom; ++y) {
      bool started = false;
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t a8 = alphaAt(x, y);
        if (a8 == 0 || a8 == 255) continue;
        if (!started) sampler.startRow(y), started = true;
        float image[3], mean[6];
        imageAt(x, y, image);
        sampler.sample(x, mean);
        float* estimate = &first[size_t(((y - top) * width + x) * 6)];
        fuse(image, a8 * kByteScale, mean, mean + 3, estimate, estimate + 3);
      }
    }

    // Narrow round: local means of those estimates, weighted as before, then
    // corrected once more towards the observed colour.
    for (int64_t y = firstRow; y < endRow; ++y)
      for (int64_t x = 0; x < width; ++x) {
        if (!needsColour(x, y)) continue;
        float personSum[3] = {0, 0, 0}, backgroundSum[3] = {0, 0, 0}, personWeight = 0, backgroundWeight = 0;
        for (int64_t v = std::max(top, y - kNarrowRadius); v <= std::min(bottom - 1, y + kNarrowRadius); ++v)
          for (int64_t u = std::max<int64_t>(0, x - kNarrowRadius); u <= std::min(width - 1, x + kNarrowRadius); ++u) {
            const uint8_t a8 = alphaAt(u, v);
            if (a8 == 0 || a8 == 255) {
              float image[3];
              imageAt(u, v, image);
              float* sum = a8 == 0 ? backgroundSum : personSum;
              for (int c = 0; c < 3; ++c) sum[c] += image[c];
              (a8 == 0 ? backgroundWeight : personWeight) += 1;
              continue;
            }
            const float a = a8 * kByteScale;
            const float* estimate = &first[size_t(((v - top) * width + u) * 6)];
            for (int c = 0; c < 3; ++c) {
              personSum[c] += a * estimate[c];
              backgroundSum[c] += (1 - a) * estimate[3 + c];
            }
            personWeight += a;
            backgroundWeight += 1 - a;
          }
        // Both weights are positive: the pixel itself is not opaque, and it
        // is partly person or has a neighbour that is.
        float image[3], personMean[3], backgroundMean[3], f[3], b[3];
        imageAt(x, y, image);
        for (int c = 0; c < 3; ++c) {
          personMean[c] = personSum[c] / personWeight;
          backgroundMean[c] = backgroundSum[c] / backgroundWeight;
        }
        fuse(image, alphaAt(x, y) * kByteScale, personMean, backgroundMean, f, b);
        uint8_t* out = &foreground.pixels[size_t((y * width + x) * 3)];
        for (int c = 0; c < 3; ++c) out[c] = toByte(f[c]);
      }
  });
  return foreground;
}

}  // namespace cameo
