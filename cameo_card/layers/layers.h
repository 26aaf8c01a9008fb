#pragma once
// The image layers of a card, as recipes over the normalised photograph: the
// person cut out on transparency, the photograph darkened and desaturated
// behind, and the flattened preview. Nothing is computed until written.

#include "core/canvas.h"
#include "imaging/image.h"

namespace cameo {

// The canvas as a rectangle in canvas coordinates: (0, 0, width, height).
inline Rect canvasRect(const Canvas& canvas) { return {0, 0, double(canvas.width), double(canvas.height)}; }

// The photograph where the mask is person, transparent elsewhere. At partly
// transparent pixels the colour is the person's own, from edgeColours
// (stretched over the canvas; null keeps the photograph's colour there).
Image personLayer(const Image& photograph, const Image& maskOverCanvas,
                  std::shared_ptr<const EdgeColours> edgeColours, const Canvas& canvas);

// The photograph at brightness -0.22 and saturation 0.65.
Image backgroundLayer(const Image& photograph, const Canvas& canvas);

// The zoom that enlarges the person by a quarter about the canvas centre:
// (x, y) -> (1.25 x - 0.125 W, 1.25 y - 0.125 H).
AffineTransform previewZoom(const Canvas& canvas);

// Title over the zoomed person over the background, cropped to the canvas.
Image previewImage(const Image& person, const Image& background, const Image& title, const Canvas& canvas);

}  // namespace cameo
