#pragma once
// The title card as a layer: drawn, encoded as title.png's bytes, and kept
// as an image for the preview.

#include <string>

#include "core/canvas.h"
#include "imaging/image.h"

namespace cameo {

struct TitleLayer {
  std::string png;  // title.png, to be written with writePngBytes
  Image image;      // the lettering in its place on the canvas
};

// Draws the card and encodes title.png in memory with `settings`. Throws
// IntroError "PERSON_TITLE_RENDER" when the card cannot be drawn, or
// ImagingError when it cannot be encoded.
TitleLayer makeTitleLayer(const Canvas& canvas, const std::string& title, const std::string& subtitle,
                          const PngSettings& settings = {});

}  // namespace cameo
