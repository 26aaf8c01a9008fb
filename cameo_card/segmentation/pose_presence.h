// PosePresence: how sure the pose landmark network is that a whole human
// body pose is in a crop. The network was trained on crops around one
// person; on an animal, a statue or a thing it answers low, where a general
// object detector can still take it for a person. load() reads the model
// file once and compiles the part of the network behind its presence output
// and its segmentation output as one network; presence() and segment() run
// it on one 256 x 256 RGB crop; landmarks() gives where the network places
// the body's joints on it.
//
// The segmentation is of the one person whose pose the network follows, so
// unlike a general person segmenter it leaves out a table under a player's
// arms, and keeps a kicking leg or an outstretched arm, which a segmenter
// made for upright head-and-shoulders frames loses. On a crop without a
// clear body pose (a close-up face) it is poor: trust it only with a high
// presence.
#pragma once

#include <deque>
#include <filesystem>

#include "segmentation/person_mask.h"
#include "segmentation/segmentation_error.h"
#include "segmentation/xnnpack_network.h"

namespace cameo {

// A body point the network places on its crop: x, y in crop pixels (the
// crop's top-left corner at 0, 0), and how sure it is that the point lies in
// the crop at all (presence) and is not hidden (visibility), both in [0, 1].
struct PoseLandmark {
  float x = 0, y = 0;
  float visibility = 0, presence = 0;
};

class PosePresence {
 public:
  static constexpr int kInputSize = 256;
  // The body's landmarks in the network's order: 0 the nose, 11 and 12 the
  // shoulders, 13 and 14 the elbows, 15 and 16 the wrists, 23 and 24 the
  // hips (left, right), ... 32 a foot.
  static constexpr size_t kLandmarks = 33;
  static constexpr size_t kNose = 0;
  static constexpr size_t kLeftShoulder = 11, kRightShoulder = 12, kLeftElbow = 13, kRightElbow = 14;
  static constexpr size_t kLeftWrist = 15, kRightWrist = 16, kLeftHip = 23, kRightHip = 24;

  // Throws SegmentationError naming the model file and what is wrong with it
  // (missing, truncated, corrupt, or not the expected network).
  static PosePresence load(const std::filesystem::path& modelFile);

  // crop must be kInputSize x kInputSize; returns a probability in [0, 1].
  // Throws SegmentationError on a wrong input.
  float presence(const RgbImage& crop);

  // The followed person's mask over the crop, kInputSize x kInputSize bytes,
  // 255 = certainly that person. Throws SegmentationError on a wrong input.
  PersonMask segment(const RgbImage& crop);

  // The followed person's kLandmarks landmarks on the crop. Throws
  // SegmentationError on a wrong input.
  std::vector<PoseLandmark> landmarks(const RgbImage& crop);

 private:
  // One run's answers. A search asks for a crop's presence first and, for a
  // lone person, its mask later: the answers of recent crops are kept so that
  // the second question costs no run.
  struct Reading {
    std::vector<uint8_t> crop;
    float presence = 0;
    PersonMask mask;
    std::vector<PoseLandmark> landmarks;
  };
  static constexpr size_t kKeptReadings = 16;

  explicit PosePresence(XnnpackNetwork network) : network_(std::move(network)) {}
  const Reading& read(const RgbImage& crop);

  // Output 0 the presence, 1 the segmentation logits, 2 the landmarks.
  XnnpackNetwork network_;
  std::deque<Reading> readings_;  // newest last
};

}  // namespace cameo
