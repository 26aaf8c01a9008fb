/*
 * Runs the person network over a fixed-size photograph and turns its output into a byte mask. The
 * model's tensor shapes and final operation are checked once while loading, so segmenting only has
 * to check the image before scaling it straight into the network's input. That input belongs to
 * the one network the object holds and is overwritten by the next call, so calls on the same
 * object must not overlap.
 */
#include "segmentation/person_segmenter.h"

#include <algorithm>
#include <cmath>

#include "segmentation/tflite_reader.h"

namespace cameo {
namespace {

constexpr int64_t kColourChannels = 3;
// The network was trained on RGB scaled to [0, 1].
constexpr float kInputScale = 1.0f / 255.0f;
constexpr float kMaskScale = 255.0f;

}  // namespace

PersonSegmenter PersonSegmenter::load(const std::filesystem::path& modelFile) {
  NetworkGraph graph = readTfliteModel(modelFile);
  const std::vector<int64_t> expectedInput{1, kInputSize, kInputSize, kColourChannels};
  const std::vector<int64_t> expectedOutput{1, kInputSize, kInputSize, 1};
  // These are references into graph, usable only until it is moved into build() at the end.
  const auto& inputShape = graph.tensors[size_t(graph.inputTensor)].shape;
  const auto& outputShape = graph.tensors[size_t(graph.outputTensor)].shape;
  if (inputShape != expectedInput || outputShape != expectedOutput) {
    throw SegmentationError("model file " + modelFile.string() + " takes " + describeShape(inputShape) +
                            " and gives " + describeShape(outputShape) + "; expected " +
                            describeShape(expectedInput) + " and " + describeShape(expectedOutput));
  }
  // The mask conversion in segment() scales by 255 and so needs values in [0, 1], which a closing
  // logistic gives.
  if (graph.operations.back().kind != OpKind::Logistic || graph.operations.back().output != graph.outputTensor) {
    throw SegmentationError("model file " + modelFile.string() + " does not end in a probability (logistic) output");
  }
  return PersonSegmenter(XnnpackNetwork::build(std::move(graph), modelFile.string()));
}

PersonMask PersonSegmenter::segment(const RgbImage& input256) {
  const size_t expectedBytes = size_t(kInputSize) * kInputSize * kColourChannels;
  // The byte count is checked apart from the sides because the copy below is bounded by
  // pixels.size() alone: 256 * 256 * 3 = 196608 values.
  if (input256.width != kInputSize || input256.height != kInputSize || input256.pixels.size() != expectedBytes) {
    throw SegmentationError("segmentation input must be " + std::to_string(kInputSize) + "x" +
                            std::to_string(kInputSize) + " RGB, got " + std::to_string(input256.width) + "x" +
                            std::to_string(input256.height) + " with " + std::to_string(input256.pixels.size()) +
                            " bytes");
  }
  std::span<float> input = network_.input();
  std::transform(input256.pixels.begin(), input256.pixels.end(), input.begin(),
                 [](uint8_t value) { return float(value) * kInputScale; });
  network_.run();
  std::span<const float> probabilities = network_.output();

  PersonMask mask{kInputSize, kInputSize, kInputSize, std::vector<uint8_t>(size_t(kInputSize) * kInputSize)};
  // Clamping comes before the narrowing cast: 1.002 would otherwise round to 256 and wrap to 0,
  // background. A half rounds away from zero, so p = 0.5 gives 127.5 and then 128.
  std::transform(probabilities.begin(), probabilities.end(), mask.bytes.begin(),
                 [](float p) { return uint8_t(std::lround(std::clamp(p, 0.0f, 1.0f) * kMaskScale)); });
  return mask;
}

}  // namespace cameo
