#include "people_detector.h"

#include <system_error>

namespace cameo {

// Placeholder until the network reader lands: the contract of the header
// holds (a missing file is refused), but nothing is ever detected.
struct PeopleDetector::State {};

PeopleDetector::PeopleDetector(std::unique_ptr<State> state) : state_(std::move(state)) {}
PeopleDetector::PeopleDetector(PeopleDetector&&) noexcept = default;
PeopleDetector& PeopleDetector::operator=(PeopleDetector&&) noexcept = default;
PeopleDetector::~PeopleDetector() = default;

PeopleDetector PeopleDetector::load(const std::filesystem::path& modelFile) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(modelFile, error)) {
    throw SegmentationError("cannot read model file " + modelFile.string());
  }
  return PeopleDetector(std::make_unique<State>());
}

PeopleDetections PeopleDetector::detect(const RgbImage& image, float) {
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width * image.height * 3)) {
    throw SegmentationError("detector input is not a packed RGB image");
  }
  return {};
}

}  // namespace cameo
