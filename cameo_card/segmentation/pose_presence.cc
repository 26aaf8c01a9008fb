#include "segmentation/pose_presence.h"

#include <algorithm>

#include "segmentation/tflite_reader.h"

namespace cameo {
namespace {

constexpr int64_t kColourChannels = 3;
// The network was trained on RGB scaled to [0, 1].
constexpr float kInputScale = 1.0f / 255.0f;
// The landmark model lists five outputs: landmarks, the presence flag, a
// segmentation, heatmaps and world landmarks. The flag is the second.
constexpr size_t kPresenceOutput = 1;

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
  return PosePresence(XnnpackNetwork::build(std::move(graph), modelFile.string()));
}

float PosePresence::presence(const RgbImage& crop) {
  const size_t expectedBytes = size_t(kInputSize) * kInputSize * kColourChannels;
  if (crop.width != kInputSize || crop.height != kInputSize || crop.pixels.size() != expectedBytes) {
    throw SegmentationError("pose network input must be " + std::to_string(kInputSize) + "x" + std::to_string(kInputSize) +
                            " RGB, got " + std::to_string(crop.width) + "x" + std::to_string(crop.height));
  }
  std::span<float> input = network_.input();
  std::transform(crop.pixels.begin(), crop.pixels.end(), input.begin(), [](uint8_t value) { return float(value) * kInputScale; });
  network_.run();
  return std::clamp(network_.output()[0], 0.0f, 1.0f);
}

}  // namespace cameo
