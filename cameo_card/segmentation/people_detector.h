// PeopleDetector: finds people (and tells them from animals and things) in a
// photograph with a small 80-class object detection network. load() reads
// the model once and compiles it; detect() then runs it on one RGB image and
// returns the person boxes, decoded and with overlapping boxes suppressed.
//
// Working size: the network sees a kInputSize x kInputSize square. The image
// is scaled so that its long side fills the square and the rest is padded
// (letterboxed), so pass the photograph shrunk to a long side of kInputSize;
// any other size is resampled here, which costs time and, for larger images,
// sharpness. Boxes come back in the pixel coordinates of the image passed in.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "segmentation/person_mask.h"
#include "segmentation/segmentation_error.h"

namespace cameo {

// A person's box in image pixels: x0 <= x1, y0 <= y1, clamped to the image.
// score is the network's person probability in [0, 1].
struct PersonBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float score = 0;
};

struct PeopleDetections {
  // Boxes scoring at least the requested minimum, after suppression of
  // overlapping boxes, best first.
  std::vector<PersonBox> people;
  // The highest person score anywhere in the image (0 when the image holds
  // nothing like a person), whatever the minimum asked for.
  float bestPersonScore = 0;
  // The highest score of any other class (animal, object) anywhere.
  float bestOtherScore = 0;
};

class PeopleDetector {
 public:
  static constexpr int kInputSize = 416;
  // Person scores at or above this mean "a person is there". Measured on
  // photographs of people and of animals, statues and things, the two groups
  // separate anywhere between about 0.34 and 0.53; this is the middle.
  static constexpr float kPersonThreshold = 0.43f;
  // Boxes overlapping a better box by more than this (intersection over
  // union) are dropped.
  static constexpr float kOverlapLimit = 0.5f;

  // Reads the model description (a JSON graph) and the weight files it names
  // beside it. Throws SegmentationError naming the file and what is wrong
  // (missing, truncated, corrupt, or not the expected network). threadCount
  // threads compute each run (1: the caller's thread alone).
  static PeopleDetector load(const std::filesystem::path& modelFile, size_t threadCount = 1);

  // Runs the network once. Boxes scoring below minScore are left out; pass
  // a lower minimum to see weaker candidates (e.g. to verify them further).
  // Throws SegmentationError on an empty or malformed image.
  PeopleDetections detect(const RgbImage& image, float minScore = kPersonThreshold);

  PeopleDetector(PeopleDetector&&) noexcept;
  PeopleDetector& operator=(PeopleDetector&&) noexcept;
  ~PeopleDetector();

 private:
  struct State;
  explicit PeopleDetector(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace cameo
