#pragma once
// Nodes that mix their inputs' pixels: a blend through a mask, the cut-out,
// colour controls, and source-over compositing. All work on premultiplied colour.

#include <memory>

#include "imaging/edge_colours.h"
#include "imaging/render_node.h"

namespace cameo {

// input where the mask is white, background where it is black, proportional
// between (the mask's red channel). Covers the input's extent within the
// mask's, together with the background's; throws ImagingError when that
// would be endless.
RenderNodePtr makeBlendNode(RenderNodePtr input, RenderNodePtr background, RenderNodePtr mask);

// input where the mask is white, clear where it is black, its alpha scaled by
// the mask (its red channel) between; soft mask pixels also move the colour by
// edgeColours (may be null), which stretch over the result's extent (the
// input's within the mask's). Throws ImagingError when that extent would be
// endless or edgeColours' planes do not match their size.
RenderNodePtr makeCutOutNode(RenderNodePtr input, RenderNodePtr mask, std::shared_ptr<const EdgeColours> edgeColours);

// On sRGB-encoded colour: brightness (on 0..1) added to R, G and B, and
// saturation mixing with the Rec. 709 luma; results clamped, alpha untouched.
RenderNodePtr makeColorControlsNode(RenderNodePtr input, double brightness, double saturation);

// Source-over: top on below, over the union of their extents.
RenderNodePtr makeCompositeNode(RenderNodePtr top, RenderNodePtr below);

}  // namespace cameo
