// PosePresence: how sure the pose landmark network is that a whole human
// body pose is in a crop. The network was trained on crops around one
// person; on an animal, a statue or a thing it answers low, where a general
// object detector can still take it for a person. load() reads the model
// file once and compiles the part of the network behind its presence output
// and its segmentation output as one network; presence() and segment() run
// it on one 256 x 256 RGB crop.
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

class PosePresence {
 public:
  static constexpr int kInputSize = 256;

  // Throws SegmentationError naming the model file and what is wrong with it
  // (missing, truncated, corrupt, or not the expected network).
  static PosePresence load(const std::filesystem::path& modelFile);

  // crop must be kInputSize x kInputSize; returns a probability in [0, 1].
  // Throws SegmentationError on a wrong input.
  float presence(const RgbImage& crop);

  // The followed person's mask over the crop, kInputSize x kInputSize bytes,
  // 255 = certainly that person. Throws SegmentationError on a wrong input.
  PersonMask segment(const RgbImage& crop);

 private:
  // One run's answers. A search asks for a crop's presence first and, for a
  // lone person, its mask later: the answers of recent crops are kept so that
  // the second question costs no run.
  struct Reading {
    std::vector<uint8_t> crop;
    float presence = 0;
    PersonMask mask;
  };
  static constexpr size_t kKeptReadings = 16;

  explicit PosePresence(XnnpackNetwork network) : network_(std::move(network)) {}
  const Reading& read(const RgbImage& crop);

  XnnpackNetwork network_;  // output 0 the presence, output 1 the segmentation logits
  std::deque<Reading> readings_;  // newest last
};

}  // namespace cameo
