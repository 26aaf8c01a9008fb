#pragma once
// Test and benchmark support: one recipe that uses every node kind (a
// photograph with alpha, a grey mask stretched with clamped edges, a blend
// through it, colour controls kept after the first render, a zoom with
// transparent edges, a crop, a whole-pixel move, source-over twice), built
// twice: with our Image operations, and with plain libvips operations on
// premultiplied floats following the same definitions. The two must agree
// within a level; the benchmark times them against each other.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vips/vips8>

#include "imaging/image.h"

namespace cameo {

struct ReferenceRecipeInputs {
  int width = 0;
  int height = 0;
  std::shared_ptr<const std::string> photoPng;  // straight RGBA with varying alpha
  std::vector<uint8_t> mask;                    // width / 4 x height / 5 grey bytes
};

// Deterministic inputs for a canvas of width x height (multiples of 20).
ReferenceRecipeInputs makeReferenceRecipeInputs(int width, int height);

// The recipe with our imaging layer.
Image referenceRecipe(const ReferenceRecipeInputs& inputs);

// The same recipe in plain libvips operations: straight 8-bit RGBA, row 0 at
// the top, width x height.
vips::VImage plainVipsReferenceRecipe(const ReferenceRecipeInputs& inputs);

}  // namespace cameo
