/*
 * Moves, resamples and cuts another node's picture. The two factories at the end pick the node: a
 * clear one when nothing can show, a shift for whole-pixel moves, and otherwise a bilinear
 * transform or a crop. A render translates the requested output area into an input area, asks the
 * input for it at most once, and fills the caller's buffer, leaving pixels beyond the node's
 * extent transparent. Colour and red-only renders run through the same code and differ in floats
 * per pixel. The nodes change no member after construction, so they need no lock of their own.
 */
#include "imaging/resampling_nodes.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/source_nodes.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace cameo {
namespace {

// Bilinear resampling under an affine transform. Pixel centres: canvas pixel
// (i, j) has its centre at (i + 0.5, j + 0.5); an output centre is mapped
// back through the inverse transform and sampled between the four nearest
// input centres.
class TransformNode final : public RenderNode {
 public:
  // The base is initialised before input_, so the extent is read before the pointer is moved away.
  // isOpaque keeps the base's false, because border pixels may blend with the clear surroundings
  // of the input.
  TransformNode(RenderNodePtr input, const AffineTransform& t, bool clampEdges)
      : RenderNode(t.apply(input->extent).integral()), input_(std::move(input)), clamp_(clampEdges) {
    const double det = t.a * t.d - t.b * t.c;
    // Maps output to input, so det must not be zero. Scaling by 2 and moving by 10 in x gives det
    // 4, an inverse a of 2 / 4 = 0.5 and an inverse tx of (0 - 2 * 10) / 4 = -5.
    inverse_ = {t.d / det, -t.b / det, -t.c / det, t.a / det, (t.c * t.ty - t.d * t.tx) / det,
                (t.b * t.tx - t.a * t.ty) / det};
  }

  void render(const PixelArea& area, float* rgba) const override { resample<kChannels>(area, rgba); }
  void renderRed(const PixelArea& area, float* red) const override { resample<1>(area, red); }

 private:
  struct Tap {
    int64_t index;  // the lower of the two input pixels
    float weight;   // of the upper one
  };

  // The input pixel index to sample at continuous index position u.
  Tap tapAt(double u, double lowest, double highest) const {
    // Unclamped positions past the border reach input pixels outside the extent, which are
    // transparent and fade the edge. Clamped to a last index of 9, the tap has weight 0: pixel 10
    // is still fetched but adds nothing.
    if (clamp_) u = std::clamp(u, lowest, highest);
    // Rounding down, not towards zero, keeps the weight from going negative: -0.25 gives index -1
    // and weight 0.75.
    const double lower = std::floor(u);
    return {int64_t(lower), float(u - lower)};
  }

  template <int kBands>
  void renderInput(const PixelArea& area, float* out) const {
    if constexpr (kBands == 1) input_->renderRed(area, out);
    else input_->render(area, out);
  }

  template <int kBands>
  void resample(const PixelArea& area, float* out) const {
    const PixelArea inside = area.intersection(PixelArea::of(extent));
    // Comes before the early return, so that an area wholly off the extent still gets its pixels
    // written.
    clearOutside(area, inside, out, kBands);
    if (inside.isEmpty()) return;
    if (!isAxisAligned()) return resampleGeneral<kBands>(area, out, inside);
    const Rect& in = input_->extent;
    const double lowX = in.x, highX = in.maxX() - 1, lowY = in.y, highY = in.maxY() - 1;

    // Separable: every output column's and row's taps, then the input area they span.
    std::vector<Tap> xTaps, yTaps;
    // With an inverse a of 0.5 and tx of -5, output column 13 maps to 0.5 * 13.5 - 5 - 0.5 = 1.25,
    // a quarter of the way from input column 1 to column 2.
    for (int64_t x = inside.x; x < inside.x + inside.width; ++x)
      xTaps.push_back(tapAt(inverse_.a * (double(x) + 0.5) + inverse_.tx - 0.5, lowX, highX));
    for (int64_t y = inside.y; y < inside.y + inside.height; ++y)
      yTaps.push_back(tapAt(inverse_.d * (double(y) + 0.5) + inverse_.ty - 0.5, lowY, highY));
    // A mirroring transform makes the indices run downwards, so both extremes are searched for
    // instead of taking the ends.
    auto span = [](const std::vector<Tap>& taps) {
      int64_t low = taps.front().index, high = taps.front().index;
      for (const Tap& tap : taps) {
        low = std::min(low, tap.index);
        high = std::max(high, tap.index);
      }
      return std::pair{low, high + 1};
    };
    const auto [x0, x1] = span(xTaps);
    const auto [y0, y1] = span(yTaps);
    // Both ends of a span are inclusive: lowest tap 3 and highest tap 7 need columns 3 to 8, the
    // last as upper neighbour, so the width is 6.
    const PixelArea source{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    const auto pixels = std::make_unique_for_overwrite<float[]>(size_t(source.pixelCount() * kBands));
    renderInput<kBands>(source, pixels.get());

    const auto blended = std::make_unique_for_overwrite<float[]>(size_t(source.width * kBands));
    for (int64_t row = 0; row < inside.height; ++row) {
      const Tap& ty = yTaps[size_t(row)];
      // Vertical first, over the source row, then horizontal per output pixel.
      const float* below = pixels.get() + bufferRow(source, ty.index) * source.width * kBands;
      // The next canvas row up lies one line earlier in the buffer, which starts with the top row.
      const float* above = pixels.get() + bufferRow(source, ty.index + 1) * source.width * kBands;
      for (int64_t i = 0; i < source.width * kBands; ++i) blended[i] = below[i] + (above[i] - below[i]) * ty.weight;
      // The stride is area.width, since the caller's buffer covers the whole area and not just the
      // part inside.
      float* line = out + (bufferRow(area, inside.y + row) * area.width + (inside.x - area.x)) * kBands;
      for (int64_t col = 0; col < inside.width; ++col) {
        const Tap& tx = xTaps[size_t(col)];
        const float* left = blended.get() + (tx.index - source.x) * kBands;
#if defined(__SSE2__)
        // Unaligned loads and stores are needed because a pixel may start at an address that is
        // not a multiple of 16.
        if constexpr (kBands == 4) {
          // The four channels at once, the same operations as below.
          const __m128 l = _mm_loadu_ps(left), r = _mm_loadu_ps(left + 4);
          _mm_storeu_ps(line + col * 4, _mm_add_ps(l, _mm_mul_ps(_mm_sub_ps(r, l), _mm_set1_ps(tx.weight))));
          continue;
        }
#endif
        for (int b = 0; b < kBands; ++b) line[col * kBands + b] = left[b] + (left[kBands + b] - left[b]) * tx.weight;
      }
    }
  }

  // Rotations and shears: taps per pixel. Nothing in the program needs this
  // path for speed; it keeps the transform general.
  template <int kBands>
  void resampleGeneral(const PixelArea& area, float* out, const PixelArea& inside) const {
    const Rect& in = input_->extent;
    // Taps first, then the input area they span (clamping can move a tap far
    // from where the output pixel maps).
    std::vector<std::pair<Tap, Tap>> taps;
    taps.reserve(size_t(inside.pixelCount()));
    int64_t lowX = INT64_MAX, lowY = INT64_MAX, highX = INT64_MIN, highY = INT64_MIN;
    for (int64_t y = inside.y; y < inside.y + inside.height; ++y)
      for (int64_t x = inside.x; x < inside.x + inside.width; ++x) {
        const Point p = inverse_.apply(Point{double(x) + 0.5, double(y) + 0.5});
        const Tap tx = tapAt(p.x - 0.5, in.x, in.maxX() - 1), ty = tapAt(p.y - 0.5, in.y, in.maxY() - 1);
        taps.push_back({tx, ty});
        lowX = std::min(lowX, tx.index);
        highX = std::max(highX, tx.index + 1);
        lowY = std::min(lowY, ty.index);
        highY = std::max(highY, ty.index + 1);
      }
    const PixelArea source{lowX, lowY, highX - lowX + 1, highY - lowY + 1};
    std::vector<float> pixels(static_cast<size_t>(source.pixelCount() * kBands));
    renderInput<kBands>(source, pixels.data());
    auto at = [&](int64_t px, int64_t py, int band) {
      return pixels[size_t((bufferRow(source, py) * source.width + (px - source.x)) * kBands + band)];
    };
    // Both pairs of loops must visit pixels in the same order, as this counter alone links a pixel
    // to its taps.
    size_t next = 0;
    for (int64_t y = inside.y; y < inside.y + inside.height; ++y)
      for (int64_t x = inside.x; x < inside.x + inside.width; ++x) {
        const auto [tx, ty] = taps[next++];
        float* o = out + (bufferRow(area, y) * area.width + (x - area.x)) * kBands;
        for (int b = 0; b < kBands; ++b) {
          // Horizontal first here, then vertical. Lower pixels 0 and 100 with tx weight 0.25 give
          // 25; with an upper value of 200 and ty weight 0.5 the result is 112.5.
          const float lower = at(tx.index, ty.index, b) + (at(tx.index + 1, ty.index, b) - at(tx.index, ty.index, b)) * tx.weight;
          const float upper =
              at(tx.index, ty.index + 1, b) + (at(tx.index + 1, ty.index + 1, b) - at(tx.index, ty.index + 1, b)) * tx.weight;
          o[b] = lower + (upper - lower) * ty.weight;
        }
      }
  }

  // With both zero, input columns depend on output columns alone and rows on rows alone, which the
  // separable path relies on.
  bool isAxisAligned() const { return inverse_.b == 0 && inverse_.c == 0; }

  RenderNodePtr input_;
  AffineTransform inverse_;
  bool clamp_;
};

// A whole-pixel move: the same pixels, renamed.
class ShiftNode final : public RenderNode {
 public:
  ShiftNode(RenderNodePtr input, int64_t dx, int64_t dy)
      : RenderNode(AffineTransform::translation(double(dx), double(dy)).apply(input->extent)),
        input_(std::move(input)),
        dx_(dx),
        dy_(dy) {}
  bool isOpaque() const override { return input_->isOpaque(); }
  // The area keeps its size, so the input can write straight into the caller's buffer, and it
  // clears what lies outside its own extent.
  void render(const PixelArea& area, float* rgba) const override { input_->render(moved(area), rgba); }
  void renderRed(const PixelArea& area, float* red) const override { input_->renderRed(moved(area), red); }

 private:
  // Goes from output back to input, hence the subtraction: with dx 5, output column 12 is input
  // column 7.
  PixelArea moved(const PixelArea& area) const { return {area.x - dx_, area.y - dy_, area.width, area.height}; }
  RenderNodePtr input_;
  int64_t dx_, dy_;
};

class CropNode final : public RenderNode {
 public:
  // The extent must lie within the input's, as makeCropNode ensures; otherwise passing on the
  // input's isOpaque would be wrong.
  CropNode(RenderNodePtr input, Rect extentRect) : RenderNode(extentRect), input_(std::move(input)) {}
  bool isOpaque() const override { return input_->isOpaque(); }
  void render(const PixelArea& area, float* rgba) const override { cut(area, rgba, kChannels); }
  void renderRed(const PixelArea& area, float* red) const override { cut(area, red, 1); }

 private:
  void cut(const PixelArea& area, float* out, int bands) const {
    const PixelArea inside = area.intersection(PixelArea::of(extent));
    auto draw = [&](const PixelArea& a, float* o) { bands == 1 ? input_->renderRed(a, o) : input_->render(a, o); };
    // An area wholly inside needs no clearing and no copy.
    if (inside.x == area.x && inside.y == area.y && inside.width == area.width && inside.height == area.height)
      return draw(area, out);
    clearOutside(area, inside, out, bands);
    if (inside.isEmpty()) return;
    // The input packs its rows at inside.width, while the caller's rows are area.width long, so
    // the part is rendered apart and then placed.
    const auto part = std::make_unique_for_overwrite<float[]>(size_t(inside.pixelCount() * bands));
    draw(inside, part.get());
    placeInto(area, out, inside, part.get(), bands);
  }
  RenderNodePtr input_;
};

}  // namespace

RenderNodePtr makeTransformNode(RenderNodePtr input, const AffineTransform& t, bool clampEdges) {
  if (input->isClear() || input->extent.isEmpty()) return makeClearNode(t.apply(input->extent));
  // The comparisons are exact on purpose: a move by 0.5 has to blend neighbours and so goes to
  // TransformNode.
  const bool wholePixelShift = t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == std::floor(t.tx) &&
                               t.ty == std::floor(t.ty);
  if (wholePixelShift) return std::make_shared<ShiftNode>(std::move(input), int64_t(t.tx), int64_t(t.ty));
  return std::make_shared<TransformNode>(std::move(input), t, clampEdges);
}

RenderNodePtr makeCropNode(RenderNodePtr input, const Rect& rect) {
  // Widened to whole pixels first, then limited to the input, so the crop never extends the
  // picture.
  const Rect inside = input->extent.intersection(rect.integral());
  if (input->isClear() || inside.isEmpty()) return makeClearNode(inside);
  return std::make_shared<CropNode>(std::move(input), inside);
}

}  // namespace cameo
