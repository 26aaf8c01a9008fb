/*
 * Answers three questions about a crop, how surely it shows a body pose, which pixels are that
 * person and where the joints lie, from a single run of one network. Loading fixes the order of
 * the three outputs and checks their sizes, and read() relies on both when it unpacks them. The
 * public methods all go through read(), which keeps recent answers keyed by the crop's pixels and
 * runs the network only for a crop it does not hold. They change that store and the network's
 * input, so calls on one object must not overlap.
 */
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
// segmentation (logits, one per input pixel) the third; the landmarks, the
// first, hold five numbers per point (x, y, depth, and the logits of
// visibility and presence) for the body's points and six of the network's
// own that follow them.
constexpr size_t kLandmarkOutput = 0;
constexpr size_t kPresenceOutput = 1;
constexpr size_t kSegmentationOutput = 2;
constexpr int64_t kValuesPerLandmark = 5;
constexpr int64_t kAllLandmarks = 39;
// read() unpacks the first kLandmarks points of this output, so the bound keeps it within the 39 *
// 5 = 195 values that load() checks for.
static_assert(PosePresence::kLandmarks <= kAllLandmarks);

// Maps 0 to 0.5. For a very negative logit such as -100 the exponential overflows to infinity and
// the result is 0, as it should be.
float sigmoid(float logit) { return 1.0f / (1.0f + std::exp(-logit)); }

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
  // This order, not the model file's own, numbers the outputs from here on: presence becomes
  // output(0), the segmentation output(1) and the landmarks output(2). Changing it means changing
  // read() and the moreOutputTensors checks below.
  const size_t outputs[] = {kPresenceOutput, kSegmentationOutput, kLandmarkOutput};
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
  // Holds the outputs after the first, so index 0 is the segmentation and 1 the landmarks; the
  // count is checked before either is used.
  if (graph.moreOutputTensors.size() != 2) throw SegmentationError("model file " + modelFile.string() + " lacks outputs");
  if (graph.tensors[size_t(graph.moreOutputTensors[0])].shape != expectedMask) {
    throw SegmentationError("model file " + modelFile.string() + " gives no 256 x 256 segmentation as its third output");
  }
  if (graph.tensors[size_t(graph.moreOutputTensors[1])].elementCount() != kAllLandmarks * kValuesPerLandmark) {
    throw SegmentationError("model file " + modelFile.string() + " gives no " + std::to_string(kAllLandmarks) +
                            " landmarks as its first output");
  }
  return PosePresence(XnnpackNetwork::build(std::move(graph), modelFile.string()));
}

// The reference points into readings_ and lasts only until that entry is dropped by later runs, so
// the public methods return copies.
const PosePresence::Reading& PosePresence::read(const RgbImage& crop) {
  checkCrop(crop);
  // Whole crops are compared, not a hash, so a match is exact. The crop's size was checked first,
  // which makes equal bytes mean equal images.
  for (const Reading& reading : readings_)
    if (reading.crop == crop.pixels) return reading;
  std::span<float> input = network_.input();
  std::transform(crop.pixels.begin(), crop.pixels.end(), input.begin(), [](uint8_t value) { return float(value) * kInputScale; });
  network_.run();
  // Drops the reading that was computed longest ago; a hit does not move an entry, so a crop asked
  // about often still goes after sixteen newer runs. Making room only after run() means that a run
  // that throws leaves the kept answers as they were.
  if (readings_.size() == kKeptReadings) readings_.pop_front();
  Reading& reading = readings_.emplace_back();
  reading.crop = crop.pixels;
  reading.presence = std::clamp(network_.output(0)[0], 0.0f, 1.0f);
  std::span<const float> logits = network_.output(1);
  reading.mask = PersonMask{kInputSize, kInputSize, kInputSize, std::vector<uint8_t>(logits.size())};
  // The sigmoid stays within [0, 1], so no clamp is needed before the cast: a logit of 0 gives
  // 127.5, rounded to 128.
  std::transform(logits.begin(), logits.end(), reading.mask.bytes.begin(),
                 [](float logit) { return uint8_t(std::lround(255.0f * sigmoid(logit))); });
  std::span<const float> points = network_.output(2);
  for (size_t i = 0; i < kLandmarks; ++i) {
    // Point i starts at value 5 * i, so the left shoulder, 11, starts at 55. The depth, point[2],
    // is skipped, and the points past kLandmarks are left unread.
    const float* point = points.data() + i * kValuesPerLandmark;
    reading.landmarks.push_back({point[0], point[1], sigmoid(point[3]), sigmoid(point[4])});
  }
  return reading;
}

float PosePresence::presence(const RgbImage& crop) { return read(crop).presence; }

PersonMask PosePresence::segment(const RgbImage& crop) { return read(crop).mask; }

std::vector<PoseLandmark> PosePresence::landmarks(const RgbImage& crop) { return read(crop).landmarks; }

}  // namespace cameo
