#pragma once
// Nodes whose pixels come from memory or a decoder rather than from other
// nodes, and the node that keeps another node's pixels once computed.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "imaging/pixel_buffer.h"
#include "imaging/render_node.h"

namespace cameo {

// Every pixel transparent, over `extent` (which may be infinite).
RenderNodePtr makeClearNode(Rect extent);

// A node whose straight RGBA pixels (extent.width x extent.height, top row
// first; `extent` in whole pixels) are produced on first use by `decode` and
// kept. A
// failure is kept too and met again by every later render. `decodeShrunk`,
// when given, answers renderShrunkRgb8, shrinking while it decodes where the
// format allows. Where a shrinking decode would read the whole photograph
// anyway, and resampling its full pixels gives the same bytes, it calls
// `decoded` instead, which gives those pixels: the full decode is made once,
// by whichever of the renders asks first, and the other waits for it.
using FullPixels = std::function<const PixelBuffer&()>;
using ShrunkDecoder = std::function<std::vector<uint8_t>(int width, int height, const FullPixels& decoded)>;
RenderNodePtr makeDeferredPixelsNode(Rect extent, bool opaque,
                                     std::function<PixelBuffer()> decode, ShrunkDecoder decodeShrunk = {});

// One byte per pixel, grey and opaque, row 0 at the top; extent
// (0, 0, width, height).
RenderNodePtr makeGreyNode(std::vector<uint8_t> grey, int64_t width, int64_t height);

// The input, whose pixels are computed once, on first use, on every core, and
// kept as 8-bit values (or just the red channel, for a mask). An input that is
// clear or has no finite, non-empty extent is returned as it is.
RenderNodePtr makeKeptNode(RenderNodePtr input);

}  // namespace cameo
