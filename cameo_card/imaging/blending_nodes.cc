/*
 * Builds and renders the recipe nodes that combine several layers or regrade one. The make
 * functions at the end settle the result's extent, check arguments where a node depends on them,
 * and answer trivial cases with a simpler node, so the render loops can rely on what was settled
 * there. A render asks the inputs to fill float buffers, then mixes them pixel by pixel, four
 * premultiplied channels on a scale up to kMax. The caller's buffer doubles as one layer's
 * storage; only masks and second layers need scratch memory. Rendering changes no member.
 */
#include "imaging/blending_nodes.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "imaging/imaging_error.h"
#include "imaging/source_nodes.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace cameo {
namespace {

// Mixes each channel, alpha included, as input * m + background * (1 - m), where m is the mask's
// red over kMax. At m = 0.25, channel values 200 and 40 give 50 + 30 = 80.
class BlendNode final : public RenderNode {
 public:
  BlendNode(RenderNodePtr input, RenderNodePtr background, RenderNodePtr mask, Rect extentRect)
      : RenderNode(extentRect), input_(std::move(input)), background_(std::move(background)), mask_(std::move(mask)) {}

  void render(const PixelArea& area, float* rgba) const override {
    const int64_t n = area.pixelCount();
    // Allocated without zeroing, so renderRed must write a value for each pixel of the area before
    // the loops read it.
    const auto weight = std::make_unique_for_overwrite<float[]>(size_t(n));
    mask_->renderRed(area, weight.get());
    input_->render(area, rgba);
    // Over a clear background the second term is zero, which saves a render and a four-channel
    // buffer. Scaling alpha along with the colour keeps the pixel premultiplied.
    if (background_->isClear()) {
      for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < kChannels; ++c) rgba[i * 4 + c] *= weight[i] / kMax;
      return;
    }
    const auto below = std::make_unique_for_overwrite<float[]>(size_t(n * kChannels));
    background_->render(area, below.get());
    for (int64_t i = 0; i < n; ++i) {
      const float m = weight[i] / kMax;
      for (int c = 0; c < kChannels; ++c) rgba[i * 4 + c] = rgba[i * 4 + c] * m + below[i * 4 + c] * (1 - m);
    }
  }

 private:
  RenderNodePtr input_, background_, mask_;
};

// The input cut out by the mask. Opaque mask pixels pass the input through
// untouched; soft ones, a few per cent of a photograph, also read the edge
// colours, so their cost stays off the rest.
class CutOutNode final : public RenderNode {
 public:
  CutOutNode(RenderNodePtr input, RenderNodePtr mask, std::shared_ptr<const EdgeColours> edges, Rect extentRect)
      : RenderNode(extentRect), input_(std::move(input)), mask_(std::move(mask)), edges_(std::move(edges)) {}

  void render(const PixelArea& area, float* rgba) const override {
    const int64_t n = area.pixelCount();
    const auto weight = std::make_unique_for_overwrite<float[]>(size_t(n));
    mask_->renderRed(area, weight.get());
    input_->render(area, rgba);
    for (int64_t row = area.y; row < area.y + area.height; ++row) {
      // Rows are counted in canvas coordinates because shiftColour needs them; bufferRow finds
      // where such a row lies in the buffer.
      const int64_t first = bufferRow(area, row) * area.width;
      int64_t col = 0;
#if defined(__SSE2__)
      // Four pixels at a time where the mask is wholly in or wholly out, as
      // most of it is; anything else goes through cutPixel one by one.
      for (; col + 4 <= area.width; col += 4) {
        const __m128 m = _mm_div_ps(_mm_loadu_ps(weight.get() + first + col), _mm_set1_ps(kMax));
        // 0xf means that all four weights are full, and the input already in the buffer is the
        // result. Weights 255, 255, 128, 0 give 0x3 here and 0x8 in the test for empty ones, so
        // that group goes through cutPixel.
        if (_mm_movemask_ps(_mm_cmpge_ps(m, _mm_set1_ps(1.0f))) == 0xf) continue;
        float* p = rgba + (first + col) * 4;
        if (_mm_movemask_ps(_mm_cmple_ps(m, _mm_setzero_ps())) == 0xf) {
          std::fill_n(p, 16, 0.0f);
          continue;
        }
        for (int i = 0; i < 4; ++i) cutPixel(weight[size_t(first + col + i)], area.x + col + i, row, p + i * 4);
      }
#endif
      for (; col < area.width; ++col)
        cutPixel(weight[size_t(first + col)], area.x + col, row, rgba + (first + col) * 4);
    }
  }

 private:
  // Canvas pixel (x, row), premultiplied at p, under a mask value of
  // `weight` (0..255).
  void cutPixel(float weight, int64_t x, int64_t row, float* p) const {
    const float m = weight / kMax;
    if (m >= 1) return;
    if (m <= 0) {
      std::fill_n(p, 4, 0.0f);
      return;
    }
    // The shift divides by the pixel's alpha, hence the test for zero, and it uses the input's own
    // alpha, so it runs before the mask scales all four channels.
    if (edges_ && p[3] > 0) shiftColour(x, row, p);
    for (int c = 0; c < kChannels; ++c) p[c] *= m;
  }

  // Moves the colour of canvas pixel (x, row) by the edge colours' shift,
  // on straight colour, and leaves it premultiplied again.
  void shiftColour(int64_t x, int64_t row, float* p) const {
    // Relies on makeCutOutNode having checked that both planes are non-empty and match their size,
    // and that the extent is finite and not empty; the divisions and indexes below depend on it.
    const EdgeColours& edges = *edges_;
    // Pixel centres map proportionally; the planes run top row first.
    const double scaleX = double(edges.width) / extent.width, scaleY = double(edges.height) / extent.height;
    // Flips the row: in an extent with y = 0 and height 3, canvas row 2 is topRow 0.
    const double topRow = extent.maxY() - 1 - double(row);
    // The halves convert between pixel indexes and centres. With planes 100 wide over an extent
    // 400 wide, the eleventh column gives 10.5 * 0.25 - 0.5 = 2.125: plane column 2, with weight
    // 0.125 on column 3. Clamping makes the outermost samples continue to the border.
    const double u = std::clamp((double(x) - extent.x + 0.5) * scaleX - 0.5, 0.0, double(edges.width - 1));
    const double v = std::clamp((topRow + 0.5) * scaleY - 0.5, 0.0, double(edges.height - 1));
    const int64_t x0 = int64_t(u), y0 = int64_t(v);
    // In the last column or row the neighbour is the sample itself, so the interpolation stays
    // inside the planes.
    const int64_t x1 = std::min(x0 + 1, edges.width - 1), y1 = std::min(y0 + 1, edges.height - 1);
    const float wx = float(u - double(x0)), wy = float(v - double(y0));
    auto shift = [&](int64_t sx, int64_t sy, int c) {
      const size_t i = size_t((sy * edges.width + sx) * 3 + c);
      return float(edges.foreground[i]) - float(edges.photograph[i]);
    };
    const float alpha = p[3];
    for (int c = 0; c < 3; ++c) {
      const float top = shift(x0, y0, c) + (shift(x1, y0, c) - shift(x0, y0, c)) * wx;
      const float bottom = shift(x0, y1, c) + (shift(x1, y1, c) - shift(x0, y1, c)) * wx;
      // Alpha 128 with a stored 64 is 127.5 straight; a shift of -20 makes it 107.5, stored again
      // as about 54.
      const float straight = p[c] * kMax / alpha + top + (bottom - top) * wy;
      p[c] = std::clamp(straight, 0.0f, kMax) * alpha / kMax;
    }
  }

  RenderNodePtr input_, mask_;
  std::shared_ptr<const EdgeColours> edges_;
};

class ColorControlsNode final : public RenderNode {
 public:
  // The base class is initialised before input_, so the extent is read while input still holds its
  // pointer.
  ColorControlsNode(RenderNodePtr input, double brightness, double saturation)
      : RenderNode(input->extent), input_(std::move(input)), brightness_(float(brightness * kMax)),
        saturation_(float(saturation)) {}

  bool isOpaque() const override { return input_->isOpaque(); }
  void render(const PixelArea& area, float* rgba) const override {
    input_->render(area, rgba);
    // An opaque input's premultiplied colour equals its straight colour, so both conversions can
    // be skipped.
    const bool opaque = input_->isOpaque();
    const float s = saturation_;
    for (int64_t i = 0; i < area.pixelCount(); ++i) {
      float* p = rgba + i * 4;
      const float alpha = p[3];
      if (alpha <= 0) continue;  // clear stays clear, also outside an opaque input's extent
      const float unpremultiply = opaque ? 1.0f : kMax / alpha;
      const float r = p[0] * unpremultiply, g = p[1] * unpremultiply, b = p[2] * unpremultiply;
      const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      const float premultiply = opaque ? 1.0f : alpha / kMax;
      // Pure red has luma 54.2; with saturation 0.65 and brightness -0.22 (-56.1 here) red becomes
      // about 128.6, while green and blue reach -37.1 and are clamped to 0.
      const float graded[3] = {luma + s * (r - luma) + brightness_, luma + s * (g - luma) + brightness_,
                               luma + s * (b - luma) + brightness_};
      // Clamping comes before premultiplying, which keeps the stored colour from exceeding alpha.
      for (int c = 0; c < 3; ++c) p[c] = std::clamp(graded[c], 0.0f, kMax) * premultiply;
    }
  }

 private:
  RenderNodePtr input_;
  float brightness_, saturation_;
};

class CompositeNode final : public RenderNode {
 public:
  CompositeNode(RenderNodePtr top, RenderNodePtr below, Rect extentRect)
      : RenderNode(extentRect), top_(std::move(top)), below_(std::move(below)) {}

  bool isOpaque() const override {
    // One opaque layer has to fill the whole extent by itself. Two that only cover it together are
    // reported as not opaque, which merely forgoes shortcuts.
    return (top_->isOpaque() && top_->extent == extent) || (below_->isOpaque() && below_->extent == extent);
  }
  void render(const PixelArea& area, float* rgba) const override {
    // An endless top covers whatever area is asked for, and its infinite sides have no whole-pixel
    // counterpart.
    const PixelArea covered =
        top_->extent.isInfinite() ? area : area.intersection(PixelArea::of(top_->extent));
    if (covered.pixelCount() != area.pixelCount()) return renderAroundTop(area, covered, rgba);
    const int64_t n = area.pixelCount();
    const auto below = std::make_unique_for_overwrite<float[]>(size_t(n * kChannels));
    below_->render(area, below.get());
    top_->render(area, rgba);
    for (int64_t i = 0; i < n; ++i) {
      // Taken before the channel loop, which overwrites the top's alpha in place. A top alpha of
      // 51 leaves 0.8 of the layer below.
      const float rest = 1 - rgba[i * 4 + 3] / kMax;
      for (int c = 0; c < kChannels; ++c) rgba[i * 4 + c] += below[i * 4 + c] * rest;
    }
  }

 private:
  // Where the top is transparent, outside its extent, the sum is the pixel
  // below to the bit (0 + below * 1); a small top (the lettering over a
  // whole canvas) is only rendered and added where it lies.
  void renderAroundTop(const PixelArea& area, const PixelArea& covered, float* rgba) const {
    below_->render(area, rgba);
    if (covered.isEmpty()) return;
    const auto top = std::make_unique_for_overwrite<float[]>(size_t(covered.pixelCount() * kChannels));
    top_->render(covered, top.get());
    for (int64_t row = covered.y; row < covered.y + covered.height; ++row) {
      const float* from = top.get() + bufferRow(covered, row) * covered.width * kChannels;
      // Both buffers hold the same canvas row at different places: covered starts covered.x -
      // area.x pixels into the row of the wider area.
      float* to = rgba + (bufferRow(area, row) * area.width + (covered.x - area.x)) * kChannels;
      for (int64_t i = 0; i < covered.width; ++i) {
        const float rest = 1 - from[i * 4 + 3] / kMax;
        for (int c = 0; c < kChannels; ++c) to[i * 4 + c] = from[i * 4 + c] + to[i * 4 + c] * rest;
      }
    }
  }

  RenderNodePtr top_, below_;
};

// Zero-sized, so unionWith ignores it. The endless extent of Image::clear() would otherwise make
// each blend over nothing endless too.
const Rect kNoExtent{};

// Where an input shows anything: a clear input adds nothing to a union.
Rect visibleExtent(const RenderNode& node) { return node.isClear() ? kNoExtent : node.extent; }

}  // namespace

RenderNodePtr makeBlendNode(RenderNodePtr input, RenderNodePtr background, RenderNodePtr mask) {
  const Rect extent = input->extent.intersection(mask->extent).unionWith(visibleExtent(*background));
  if (extent.isInfinite()) throw ImagingError("blend with mask: the result would be endless");
  if (extent.isEmpty()) return makeClearNode(extent);
  return std::make_shared<BlendNode>(std::move(input), std::move(background), std::move(mask), extent);
}

RenderNodePtr makeCutOutNode(RenderNodePtr input, RenderNodePtr mask, std::shared_ptr<const EdgeColours> edgeColours) {
  const Rect extent = input->extent.intersection(mask->extent);
  if (extent.isInfinite()) throw ImagingError("cut out: the result would be endless");
  if (edgeColours) {
    // Negative sizes become 0 before the cast, where they would wrap to huge values. Planes of 2 x
    // 2 need 12 bytes each.
    const size_t expected = size_t(std::max<int64_t>(0, edgeColours->width)) *
                            size_t(std::max<int64_t>(0, edgeColours->height)) * 3;
    if (edgeColours->width <= 0 || edgeColours->height <= 0 || edgeColours->foreground.size() != expected ||
        edgeColours->photograph.size() != expected)
      throw ImagingError("cut out: edge colours do not match their size " + std::to_string(edgeColours->width) + "x" +
                         std::to_string(edgeColours->height));
  }
  // Comes after the checks, so mismatched edge colours throw even when the result would be clear.
  if (extent.isEmpty() || input->isClear()) return makeClearNode(extent);
  return std::make_shared<CutOutNode>(std::move(input), std::move(mask), std::move(edgeColours), extent);
}

RenderNodePtr makeColorControlsNode(RenderNodePtr input, double brightness, double saturation) {
  // Grading skips pixels with zero alpha, so a clear input can be returned as it is.
  if (input->isClear()) return input;
  return std::make_shared<ColorControlsNode>(std::move(input), brightness, saturation);
}

RenderNodePtr makeCompositeNode(RenderNodePtr top, RenderNodePtr below) {
  // A clear layer is dropped together with its extent: the result is the other node itself, not a
  // union.
  if (top->isClear()) return below;
  if (below->isClear()) return top;
  // Computed before the pointers are moved. Unlike the blend and the cut-out, an endless result is
  // accepted here.
  const Rect extent = top->extent.unionWith(below->extent);
  return std::make_shared<CompositeNode>(std::move(top), std::move(below), extent);
}

}  // namespace cameo
