#include "segmentation/pose_presence.h"

#include <algorithm>
#include <cmath>

#include "segmentation/tflite_reader.h"

namespace cameo {
namespace {

constexpr int64_t kColourChannels = 3;
// The network was trained on RGB scaled to [0, 1].
constexpr float kInputScale = 1.0f / 255.0f;
// The landmark model lists five outputs: landmarks, the presence flag, a
// segmentation, heatmaps and world landmarks. The flag is the second, the
// segmentation (logits, one per input pixel) the third.
constexpr size_t kPresenceOutput = 1;
constexpr size_t kSegmentationOutput = 2;

void checkCrop(const RgbImage& crop) {
  const size_t expectedBytes = size_t(PosePresence::kInputSize) * PosePresence::kInputSize * kColourChannels;
  if (crop.width != PosePresence::kInputSize || crop.height != PosePresence::kInputSize || crop.pixels.size() != expectedBytes) {
    throw SegmentationError("pose network input must be " + std::to_string(PosePresence::kInputSize) + "x" +
                            std::to_string(PosePresence::kInputSize) + " RGB, got " + std::to_string(crop.width) + "x" +
                            std::to_string(crop.height));
  }
}

void runOn(XnnpackNetwork& network, const RgbImage& crop) {
  checkCrop(crop);
  std::span<float> input = network.input();
  std::transform(crop.pixels.begin(), crop.pixels.end(), input.begin(), [](uint8_t value) { return float(value) * kInputScale; });
  network.run();
}

}  // namespace

PosePresence PosePresence::load(const std::filesystem::path& modelFile) {
  NetworkGraph graph = readTfliteModel(modelFile, kPresenceOutput);
  const std::vector<int64_t> expectedInput{1, kInputSize, kInputSize, kColourChannels};
  const auto& inputShape = graph.tensors[size_t(graph.inputTensor)].shape;
  if (inputShape != expectedInput || graph.tensors[size_t(graph.outputTensor)].elementCount() != 1) {
    throw SegmentationError("model file " + modelFile.string() +
                            " is not the pose landmark network (a 256 x 256 RGB input and one presence value)");
  }
  // The flag is a logistic, possibly reshaped: check the last computing step.
  bool logistic = false;
  for (const Operation& operation : graph.operations)
    if (operation.kind == OpKind::Logistic) logistic = true;
  if (!logistic) throw SegmentationError("model file " + modelFile.string() + " gives no probability for its presence output");
  NetworkGraph segmentation = readTfliteModel(modelFile, kSegmentationOutput);
  const std::vector<int64_t> expectedMask{1, kInputSize, kInputSize, 1};
  if (segmentation.tensors[size_t(segmentation.outputTensor)].shape != expectedMask) {
    throw SegmentationError("model file " + modelFile.string() + " gives no 256 x 256 segmentation as its third output");
  }
  return PosePresence(XnnpackNetwork::build(std::move(graph), modelFile.string()),
                      XnnpackNetwork::build(std::move(segmentation), modelFile.string()));
}

float PosePresence::presence(const RgbImage& crop) {
  runOn(presence_, crop);
  return std::clamp(presence_.output()[0], 0.0f, 1.0f);
}

PersonMask PosePresence::segment(const RgbImage& crop) {
  runOn(segmentation_, crop);
  std::span<const float> logits = segmentation_.output();
  PersonMask mask{kInputSize, kInputSize, kInputSize, std::vector<uint8_t>(logits.size())};
  std::transform(logits.begin(), logits.end(), mask.bytes.begin(),
                 [](float logit) { return uint8_t(std::lround(255.0f / (1.0f + std::exp(-logit)))); });
  return mask;
}

}  // namespace cameo
