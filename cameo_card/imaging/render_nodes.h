#pragma once
// The nodes of an image recipe and how they compute pixels. A node answers
// for any rectangle of whole canvas pixels (outside its extent: transparent);
// each asks its inputs for just the area it needs, so a render streams
// through the recipe in strips without holding whole intermediate images.
//
// Pixels are premultiplied RGBA floats on a 0..255 scale. Buffers hold rows
// top row first: row 0 of a buffer for area a is canvas row a.y + a.height - 1.
//
// Renders may run on several threads at once; nodes are immutable, and the
// ones that keep pixels fill them once under a lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/edge_colours.h"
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
};

using RenderNodePtr = std::shared_ptr<const RenderNode>;

// The node kinds.
RenderNodePtr makeClearNode(Rect extent);
// A node whose straight RGBA pixels (width x height, top row first; extent
// (0, 0, width, height)) are produced on first use by `decode`.
RenderNodePtr makeDeferredPixelsNode(int64_t width, int64_t height, bool opaque,
                                     std::function<std::vector<uint8_t>()> decode);
RenderNodePtr makeGreyNode(std::vector<uint8_t> grey, int64_t width, int64_t height);
RenderNodePtr makeTransformNode(RenderNodePtr input, const AffineTransform& transform, bool clampEdges);
RenderNodePtr makeCropNode(RenderNodePtr input, Rect extent);
RenderNodePtr makeBlendNode(RenderNodePtr input, RenderNodePtr background, RenderNodePtr mask, Rect extent);
// See Image::cutOut; edgeColours may be null. The edge colours stretch over
// `extent`.
RenderNodePtr makeCutOutNode(RenderNodePtr input, RenderNodePtr mask, std::shared_ptr<const EdgeColours> edgeColours,
                             Rect extent);
RenderNodePtr makeColorControlsNode(RenderNodePtr input, double brightness, double saturation);
RenderNodePtr makeCompositeNode(RenderNodePtr top, RenderNodePtr below, Rect extent);
RenderNodePtr makeKeptNode(RenderNodePtr input);

// Straight 8-bit RGBA of an area, top row first.
void renderStraightRgba8(const RenderNode& node, const PixelArea& area, uint8_t* out);

}  // namespace cameo
