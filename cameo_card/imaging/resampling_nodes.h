#pragma once
// Nodes that move, resample or cut their input.

#include "imaging/render_node.h"

namespace cameo {

// Point p of the input moves to transform(p); bilinear sampling. With
// clampEdges the edge pixels continue beyond the input's extent, otherwise
// outside is clear. A clear or empty input gives a clear node over the
// transformed extent; a move by whole pixels renames pixels without
// resampling.
RenderNodePtr makeTransformNode(RenderNodePtr input, const AffineTransform& transform, bool clampEdges);

// Only the part of the input inside rect (widened to whole pixels) remains;
// clear when nothing does.
RenderNodePtr makeCropNode(RenderNodePtr input, const Rect& rect);

}  // namespace cameo
