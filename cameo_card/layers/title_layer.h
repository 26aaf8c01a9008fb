#pragma once
// The title card as a layer: drawn, encoded as PNG, decoded back into an
// image for the preview, and written as title.png.

#include <filesystem>
#include <string>

#include "imaging/image.h"
#include "layers/layers.h"

namespace cameo {

// Throws IntroError "PERSON_TITLE_RENDER" when the card cannot be drawn,
// encoded or decoded back (title.png is then not written), or the file
// system's error when title.png cannot be written.
Image writeTitleLayer(const Canvas& canvas, const std::string& title, const std::string& subtitle,
                      const std::filesystem::path& outputFolder);

}  // namespace cameo
