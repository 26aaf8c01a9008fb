/*
 * Turns an RGB image into person boxes by running a detection network on a letterboxed, normalised
 * square. Loading checks the model's layout and derives the grids that decoding needs, then
 * compiles the network and keeps both together. Each detection fills the network's input, runs it,
 * decodes the rows, suppresses overlaps and maps the surviving boxes back to image pixels. The
 * network's buffers are reused from call to call, so calls on one detector must not overlap.
 */
#include "segmentation/people_detector.h"

#include <algorithm>
#include <cmath>

#include "segmentation/detection_decoding.h"
#include "segmentation/tfjs_reader.h"
#include "segmentation/xnnpack_network.h"

namespace cameo {
namespace {

constexpr int64_t kColourChannels = 3;
// The network was trained on BGR pixels normalised per channel.
constexpr float kMeanBgr[3] = {103.53f, 116.28f, 123.675f};
// In the same blue, green, red order as the means, since both are indexed by the network's
// channel.
constexpr float kDeviationBgr[3] = {57.375f, 57.12f, 58.395f};
// Boxes considered for suppression: far more than any photograph's people.
constexpr size_t kMaxCandidates = 200;

// Bilinear sample of the image at a (fractional) pixel position, centres at +0.5.
void sampleBilinear(const RgbImage& image, double x, double y, float out[3]) {
  // Subtracting 0.5 turns a position into pixel indices, and the clamp repeats the edge pixel for
  // positions beyond the outer centres: x = 0.2 becomes -0.3, then 0.
  x = std::clamp(x - 0.5, 0.0, double(image.width - 1));
  y = std::clamp(y - 0.5, 0.0, double(image.height - 1));
  const int64_t x0 = int64_t(x), y0 = int64_t(y);
  // At the last column or row the second neighbour falls back to the first, so the reads stay
  // inside the image.
  const int64_t x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
  const float fx = float(x - double(x0)), fy = float(y - double(y0));
  auto at = [&](int64_t px, int64_t py, int64_t c) { return float(image.pixels[size_t((py * image.width + px) * 3 + c)]); };
  for (int64_t c = 0; c < 3; ++c) {
    float top = at(x0, y0, c) + (at(x1, y0, c) - at(x0, y0, c)) * fx;
    float bottom = at(x0, y1, c) + (at(x1, y1, c) - at(x0, y1, c)) * fx;
    out[c] = top + (bottom - top) * fy;
  }
}

}  // namespace

// The grids must stay in the order of the network's output rows, because decoding pairs the two by
// position.
struct PeopleDetector::State {
  XnnpackNetwork network;
  std::vector<DetectionGrid> grids;
};

PeopleDetector::PeopleDetector(std::unique_ptr<State> state) : state_(std::move(state)) {}
PeopleDetector::PeopleDetector(PeopleDetector&&) noexcept = default;
PeopleDetector& PeopleDetector::operator=(PeopleDetector&&) noexcept = default;
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
PeopleDetector::~PeopleDetector() = default;

std::vector<DetectionGrid> detectionGrids(const TfjsDetectionNetwork& model, const std::string& sourceName) {
  using L = DetectionLayout;
  auto wrong = [&](const std::string& what) {
    return SegmentationError("model file " + sourceName + " is not the expected detector: " + what);
  };
  const auto& input = model.network.tensors[size_t(model.network.inputTensor)].shape;
  if (input != std::vector<int64_t>{1, PeopleDetector::kInputSize, PeopleDetector::kInputSize, kColourChannels}) {
    throw wrong("its input is not a " + std::to_string(PeopleDetector::kInputSize) + " pixel square");
  }
  // Decoding reads class scores first and box bins after them at fixed offsets, so the order and
  // the logistic flags matter as much as the widths.
  if (model.rowParts.size() != 2 || model.rowParts[0].channels != L::kClassCount || !model.rowParts[0].logistic ||
      model.rowParts[1].channels != 4 * L::kBinCount || model.rowParts[1].logistic) {
    throw wrong("its outputs are not 80 class probabilities and 4 x 11 box distributions");
  }
  std::vector<DetectionGrid> grids;
  for (const auto& grid : model.grids) {
    // The stride is the input size over the grid size, which must divide evenly: a 52-cell grid
    // gives 416 / 52 = 8 pixels per cell.
    if (PeopleDetector::kInputSize % grid.height != 0 || grid.height != grid.width) throw wrong("a grid does not tile the input");
    grids.push_back({grid.height, grid.width, PeopleDetector::kInputSize / grid.height});
  }
  return grids;
}

PeopleDetector PeopleDetector::load(const std::filesystem::path& modelFile, size_t threadCount) {
  TfjsDetectionNetwork model = readTfjsDetectionModel(modelFile);
  // Must come before the next statement, which moves the graph out of the model while this check
  // still reads its tensors.
  std::vector<DetectionGrid> grids = detectionGrids(model, modelFile.string());
  auto state = std::make_unique<State>(State{XnnpackNetwork::build(std::move(model.network), modelFile.string(), threadCount),
                                             std::move(grids)});
  return PeopleDetector(std::move(state));
}

std::vector<float> detectorInput(const RgbImage& image, const Letterbox& box) {
  constexpr int64_t side = PeopleDetector::kInputSize;
  std::vector<float> input(size_t(side * side * kColourChannels));
  // Padding is black before normalisation, as in training.
  for (size_t i = 0; i < input.size(); ++i) input[i] = -kMeanBgr[i % 3] / kDeviationBgr[i % 3];
  // When the content has the image's own size, pixels are copied as they are and no interpolation
  // is needed.
  const bool direct = box.contentWidth == image.width && box.contentHeight == image.height;
  for (int64_t y = 0; y < box.contentHeight; ++y) {
    for (int64_t x = 0; x < box.contentWidth; ++x) {
      float rgb[3];
      if (direct) {
        for (int c = 0; c < 3; ++c) rgb[c] = image.pixels[size_t((y * image.width + x) * 3 + c)];
      } else {
        // Maps the centre of a content pixel back into the image: at scale 0.65, x = 0 samples at
        // 0.5 / 0.65, about 0.77.
        sampleBilinear(image, (double(x) + 0.5) / box.scale, (double(y) + 0.5) / box.scale, rgb);
      }
      float* out = &input[size_t(((y + int64_t(box.offsetY)) * side + x + int64_t(box.offsetX)) * kColourChannels)];
      // Index 2 - c reverses RGB into BGR, so channel 0 takes blue; a blue of 255 becomes (255 -
      // 103.53) / 57.375 = 2.64.
      for (int c = 0; c < 3; ++c) out[c] = (rgb[2 - c] - kMeanBgr[c]) / kDeviationBgr[c];
    }
  }
  return input;
}

PeopleDetections PeopleDetector::detect(const RgbImage& image, float minScore) {
  // The later pixel indexing relies on exactly three bytes per pixel with no row padding; a 10x10
  // image with 299 bytes is refused.
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width * image.height * 3)) {
    throw SegmentationError("detector input is not a packed RGB image (" + std::to_string(image.width) + "x" +
                            std::to_string(image.height) + ", " + std::to_string(image.pixels.size()) + " bytes)");
  }
  const Letterbox box = Letterbox::fit(image.width, image.height, kInputSize);
  std::vector<float> input = detectorInput(image, box);
  std::copy(input.begin(), input.end(), state_->network.input().begin());
  state_->network.run();
  PeopleDetections found = decodeDetectionRows(state_->network.output(), state_->grids, minScore);
  // Only the highest scores go on to suppression; the strict comparison also guarantees that the
  // sort's middle iterator lies within the list.
  if (found.people.size() > kMaxCandidates) {
    std::partial_sort(found.people.begin(), found.people.begin() + kMaxCandidates, found.people.end(),
                      [](const PersonBox& a, const PersonBox& b) { return a.score > b.score; });
    found.people.resize(kMaxCandidates);
  }
  // Runs before the clamping below, since cutting boxes at the image border first would change
  // their overlap ratios.
  found.people = suppressOverlaps(std::move(found.people), kOverlapLimit);
  const float width = float(image.width), height = float(image.height);
  for (PersonBox& b : found.people) {
    // Undoes the letterbox, then clamps: for a 640x480 image (scale 0.65, vertical offset 52), y =
    // 390 maps to 520 and is cut to 480. The score passes through unchanged.
    b = {std::clamp(float(box.toImageX(b.x0)), 0.0f, width), std::clamp(float(box.toImageY(b.y0)), 0.0f, height),
         std::clamp(float(box.toImageX(b.x1)), 0.0f, width), std::clamp(float(box.toImageY(b.y1)), 0.0f, height), b.score};
  }
  return found;
}

}  // namespace cameo
