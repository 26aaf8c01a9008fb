#pragma once
// Finds the person in the photograph and lays the mask over the canvas.

#include <filesystem>

#include "imaging/image.h"
#include "layers/layers.h"

namespace cameo {

// Runs the segmentation network on the photograph, refines its mask towards
// the photograph's edges and checks that enough of it is person. Returns the
// mask as an image stretched over exactly the canvas. Throws IntroError
// "PERSON_NOT_FOUND" when too little is person, or the network's own error
// (a bad model file, a failed inference).
Image findPerson(const Image& photograph, const Canvas& canvas, const std::filesystem::path& modelFile);

}  // namespace cameo
