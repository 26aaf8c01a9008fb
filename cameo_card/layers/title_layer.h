#pragma once
// The title card as a layer: drawn, written as title.png, and kept as an
// image for the preview.

#include <filesystem>
#include <string>

#include "core/canvas.h"
#include "imaging/image.h"

namespace cameo {

// Throws IntroError "PERSON_TITLE_RENDER" when the card cannot be drawn
// (title.png is then not written), or ImagingError naming the file when
// title.png cannot be written.
Image writeTitleLayer(const Canvas& canvas, const std::string& title, const std::string& subtitle,
                      const std::filesystem::path& outputFolder);

}  // namespace cameo
