#pragma once
// The node of an image recipe and how it computes pixels. A node answers for
// any rectangle of whole canvas pixels (outside its extent: transparent);
// each asks its inputs for just the area it needs, so a render streams
// through the recipe in strips without holding whole intermediate images.
//
// Pixels are premultiplied RGBA floats on a 0..255 scale. Buffers hold rows
// top row first: row 0 of a buffer for area a is canvas row a.y + a.height - 1.
//
// Renders may run on several threads at once; nodes are immutable, and the
// ones that keep pixels fill them once under a lock.
//
// The node kinds live in families, each kind's extent rule beside its pixel
// loop: source_nodes.h (pixels from memory or a decoder), resampling_nodes.h
// (transforms and crops), blending_nodes.h (masks, colour, compositing).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/geometry.h"

namespace cameo {

// Whole canvas pixels: columns x .. x + width - 1, rows y .. y + height - 1
// counted upwards from the canvas origin.
struct PixelArea {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;

  static PixelArea of(const Rect& rect) {
    return {int64_t(rect.x), int64_t(rect.y), int64_t(rect.width), int64_t(rect.height)};
  }
  int64_t pixelCount() const { return width * height; }
  bool isEmpty() const { return width <= 0 || height <= 0; }
  PixelArea intersection(const PixelArea& other) const;
};

constexpr int kChannels = 4;
// Full scale of a channel: pixels are floats on 0..255.
constexpr float kMax = 255.0f;

class RenderNode {
 public:
  explicit RenderNode(Rect extentRect) : extent(extentRect) {}
  virtual ~RenderNode() = default;
  RenderNode(const RenderNode&) = delete;
  RenderNode& operator=(const RenderNode&) = delete;

  // Whole pixels, or infinite (an endless image).
  const Rect extent;
  // True when every pixel is transparent.
  virtual bool isClear() const { return false; }
  // True when every pixel of the extent has alpha 255.
  virtual bool isOpaque() const { return false; }

  // Fills area.pixelCount() * 4 floats.
  virtual void render(const PixelArea& area, float* rgba) const = 0;
  // The premultiplied red channel alone: all a mask is read for. Grey masks
  // answer this without making four channels.
  virtual void renderRed(const PixelArea& area, float* red) const;

  // Does now the one-time work a first render would do (decoding a
  // photograph). Safe to call from another thread while renders run.
  virtual void prepare() const {}

  // The extent resampled to width x height as tightly packed RGB bytes, top
  // row first, when this node can make it more cheaply than a full render
  // (a photograph shrunk while it is decoded); nullopt otherwise.
  virtual std::optional<std::vector<uint8_t>> renderShrunkRgb8(int /*width*/, int /*height*/) const {
    return std::nullopt;
  }
};

using RenderNodePtr = std::shared_ptr<const RenderNode>;

// Index of canvas row `row` in a buffer for `area` (top row first).
inline int64_t bufferRow(const PixelArea& area, int64_t row) { return area.y + area.height - 1 - row; }

// Zeroes the pixels of a buffer for `area` outside `inside` (a part of
// area, maybe empty): a node that fills `inside` itself then leaves nothing
// unset, without a pass over the pixels it writes anyway.
void clearOutside(const PixelArea& area, const PixelArea& inside, float* out, int channels);

// Copies the rows and columns of `part` (inside `area`) from a buffer for
// `part` into the buffer for `area`.
void placeInto(const PixelArea& area, float* out, const PixelArea& part, const float* partPixels, int channels);

}  // namespace cameo
