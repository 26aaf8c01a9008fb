#include "person/find_person.h"

#include <algorithm>
#include <cmath>

#include "driver/intro_error.h"
#include "segmentation/coverage.h"
#include "segmentation/foreground_estimation.h"
#include "segmentation/mask_refinement.h"
#include "segmentation/person_segmenter.h"

namespace cameo {

PersonMatte findPerson(const Image& photograph, const Canvas& canvas, const std::filesystem::path& modelFile) {
  PersonSegmenter segmenter = PersonSegmenter::load(modelFile);

  // One shrinking decode serves both the refinement's guide and, shrunk
  // again, the network's input.
  const double shrink = std::min(1.0, double(kRefinedLongSide) / double(std::max(canvas.width, canvas.height)));
  const int guideWidth = std::max(1, int(std::lround(double(canvas.width) * shrink)));
  const int guideHeight = std::max(1, int(std::lround(double(canvas.height) * shrink)));
  RgbImage guide{guideWidth, guideHeight, photograph.renderRgb8(guideWidth, guideHeight)};
  constexpr int kSide = PersonSegmenter::kInputSize;
  RgbImage input{kSide, kSide, resampleRgb8(guide.pixels.data(), guideWidth, guideHeight, kSide, kSide)};

  PersonMask mask = refineMask(segmenter.segment(input), guide);
  if (!coveragePasses(mask.bytes.data(), mask.width, mask.height, mask.bytesPerRow)) fail("PERSON_NOT_FOUND");

  const double scaleX = double(canvas.width) / double(mask.width);
  const double scaleY = double(canvas.height) / double(mask.height);
  // Stretched once and kept: both the person layer and the preview read it.
  Image maskOverCanvas = Image::fromMask(mask.bytes.data(), mask.width, mask.height, mask.bytesPerRow)
                             .transformed(AffineTransform::scale(scaleX, scaleY), EdgeMode::kClamp)
                             .keptAfterFirstRender();
  RgbImage foreground = estimateForeground(guide, mask);
  auto edgeColours = std::make_shared<EdgeColours>(
      EdgeColours{guide.width, guide.height, std::move(foreground.pixels), std::move(guide.pixels)});
  return {std::move(maskOverCanvas), std::move(edgeColours)};
}

}  // namespace cameo
