#pragma once
// Finds the person in the photograph and lays the mask over the canvas.

#include <filesystem>

#include "imaging/image.h"
#include "layers/layers.h"

namespace cameo {

// What the person layer is cut with: the mask as an image stretched over
// exactly the canvas (kept after its first render), and the person's own
// colours at the mask's soft pixels.
struct PersonMatte {
  Image mask;
  std::shared_ptr<const EdgeColours> edgeColours;
};

// Runs the segmentation network on the photograph, refines its mask towards
// the photograph's edges, checks that enough of it is person and estimates
// the person's colour where the mask is soft. Throws IntroError
// "PERSON_NOT_FOUND" when too little is person, or the network's own error
// (a bad model file, a failed inference).
PersonMatte findPerson(const Image& photograph, const Canvas& canvas, const std::filesystem::path& modelFile);

}  // namespace cameo
