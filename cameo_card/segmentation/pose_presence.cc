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

}  // namespace

PosePresence PosePresence::load(const std::filesystem::path& modelFile) {
  const size_t outputs[] = {kPresenceOutput, kSegmentationOutput};
  NetworkGraph graph = readTfliteModel(modelFile, outputs);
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
  const std::vector<int64_t> expectedMask{1, kInputSize, kInputSize, 1};
  if (graph.tensors[size_t(graph.moreOutputTensors[0])].shape != expectedMask) {
    throw SegmentationError("model file " + modelFile.string() + " gives no 256 x 256 segmentation as its third output");
  }
  return PosePresence(XnnpackNetwork::build(std::move(graph), modelFile.string()));
}

const PosePresence::Reading& PosePresence::read(const RgbImage& crop) {
  checkCrop(crop);
  for (const Reading& reading : readings_)
    if (reading.crop == crop.pixels) return reading;
  std::span<float> input = network_.input();
  std::transform(crop.pixels.begin(), crop.pixels.end(), input.begin(), [](uint8_t value) { return float(value) * kInputScale; });
  network_.run();
  if (readings_.size() == kKeptReadings) readings_.pop_front();
  Reading& reading = readings_.emplace_back();
  reading.crop = crop.pixels;
  reading.presence = std::clamp(network_.output(0)[0], 0.0f, 1.0f);
  std::span<const float> logits = network_.output(1);
  reading.mask = PersonMask{kInputSize, kInputSize, kInputSize, std::vector<uint8_t>(logits.size())};
  std::transform(logits.begin(), logits.end(), reading.mask.bytes.begin(),
                 [](float logit) { return uint8_t(std::lround(255.0f / (1.0f + std::exp(-logit)))); });
  return reading;
}

float PosePresence::presence(const RgbImage& crop) { return read(crop).presence; }

PersonMask PosePresence::segment(const RgbImage& crop) { return read(crop).mask; }

}  // namespace cameo
