// FaceDetector: finds upright faces in a photograph with a small single-shot
// face detection network, to propose people whom a general object detector
// misses (close-ups, a head cut by the frame, a halftone print). load() reads
// the model once and compiles it; detect() runs it on one RGB image and
// returns the faces, decoded, overlapping ones merged.
//
// Two networks of the same family fit: the short-range one (128 x 128 input,
// faces that fill a good part of the picture) and the full-range one
// (192 x 192, faces down to a few percent of the picture); load() tells them
// apart by their input and lays out the anchors of each.
//
// Working size: the image is scaled so that its long side fills the
// network's square and the rest is padded black (letterboxed); pass the
// photograph shrunk to a long side of a few hundred pixels, a larger one is
// averaged down here, which costs time. Faces come back in the pixel
// coordinates of the image passed in: x to the right and y down from the
// top-left corner. Only faces within about 45 degrees of upright are found.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "segmentation/person_mask.h"
#include "segmentation/segmentation_error.h"

namespace cameo {

// A point of a face, in image pixels.
struct FacePoint {
  float x = 0, y = 0;
};

// A face's points in the network's order. Right and left are the person's:
// facing the camera, the right eye is on the image's left.
enum FaceKeypoint : size_t { kRightEye = 0, kLeftEye, kNoseTip, kMouth, kRightEar, kLeftEar, kFaceKeypoints };

// A face: its box (x0 <= x1, y0 <= y1, from the brows to the chin, cheek to
// cheek; it may reach past the image where the frame cuts the head), the
// network's probability in [0, 1] that it is a face, and its points.
struct DetectedFace {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float score = 0;
  std::array<FacePoint, kFaceKeypoints> keypoints{};
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
};

class FaceDetector {
 public:
  // Faces scoring at least this are taken for faces. Measured with the
  // full-range network, one look at each whole photograph (bench/README.md):
  // the best face of a photograph of people 0.50-0.90 where a face shows,
  // of animals and things at most 0.49. The two touch: a face is a proposal
  // that the search still verifies. The short-range network scores a
  // macaque 0.83, and no threshold separates its answers.
  static constexpr float kFaceThreshold = 0.5f;
  // Faces overlapping a better one by more than this (intersection over
  // union) are merged into it, as the network was tuned.
  static constexpr float kOverlapLimit = 0.3f;

  // Throws SegmentationError naming the model file and what is wrong with it
  // (missing, corrupt, or neither of the two face networks).
  static FaceDetector load(const std::filesystem::path& modelFile);

  // The side of the network's square input: 128 or 192.
  int64_t inputSize() const;

  // Runs the network once; faces scoring below minScore are left out.
  // Best first: the first face's score is the best of any anchor's. Throws SegmentationError on an empty or malformed image.
  std::vector<DetectedFace> detect(const RgbImage& image, float minScore = kFaceThreshold);

  FaceDetector(FaceDetector&&) noexcept;
  FaceDetector& operator=(FaceDetector&&) noexcept;
  ~FaceDetector();

 private:
  struct State;
  explicit FaceDetector(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace cameo
