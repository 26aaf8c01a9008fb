/*
 * Recognises which of two face networks a model file holds, then runs it on images of other sizes.
 * Loading settles the anchors and checks the output shapes, so that detection can pair rows with
 * anchors by index. Detection letterboxes the image into the network's own input buffer, runs it,
 * decodes and merges in network pixels, and only then maps the faces back to the image. Because
 * that buffer and the outputs belong to the detector, calls on one detector must not overlap in
 * time.
 */
#include "segmentation/face_detector.h"

#include <algorithm>
#include <cmath>

#include "segmentation/detection_decoding.h"
#include "segmentation/face_decoding.h"
#include "segmentation/tflite_reader.h"
#include "segmentation/xnnpack_network.h"

namespace cameo {
namespace {

constexpr int64_t kColourChannels = 3;
// The networks were trained on RGB scaled to [-1, 1]; the letterbox's
// padding is black, -1.
constexpr float kInputScale = 2.0f / 255.0f;
// Byte 0 becomes -1 and byte 255 becomes 1.
constexpr float kInputOffset = -1.0f;
// Outputs: the box and keypoint offsets of every anchor, then its score logit.
constexpr size_t kOffsetsOutput = 0, kScoresOutput = 1;
// Faces considered for merging: far more than any photograph's faces.
constexpr size_t kMaxCandidates = 500;

// The anchors each network was trained with: the short-range network sees
// a 128 pixel square through a grid of stride 8 (two anchors a cell) and
// three layers of stride 16 (two each); the full-range network a 192 pixel
// square through one layer of stride 4, one anchor a cell.
const FaceAnchorLayout kShortRange{128, {8, 16, 16, 16}, 2};
// Its grid is 192 / 4 = 48 cells a side, so 2304 anchors.
const FaceAnchorLayout kFullRange{192, {4}, 1};

// The mean of the image's pixels whose centres fall in [x0, x1) x [y0, y1),
// or, where that holds none (the image enlarged), a bilinear sample at the
// rectangle's centre.
void sampleArea(const RgbImage& image, double x0, double y0, double x1, double y1, float out[3]) {
  // Pixel p has its centre at p + 0.5, so the first one inside is ceil(x0 - 0.5) and the first one
  // beyond is ceil(x1 - 0.5). For [2.5, 5) that gives pixels 2, 3 and 4. Rectangles that share an
  // edge therefore never count a pixel twice.
  const int64_t left = std::clamp<int64_t>(int64_t(std::ceil(x0 - 0.5)), 0, image.width);
  const int64_t right = std::clamp<int64_t>(int64_t(std::ceil(x1 - 0.5)), 0, image.width);
  const int64_t top = std::clamp<int64_t>(int64_t(std::ceil(y0 - 0.5)), 0, image.height);
  const int64_t bottom = std::clamp<int64_t>(int64_t(std::ceil(y1 - 0.5)), 0, image.height);
  auto at = [&](int64_t px, int64_t py, int64_t c) { return float(image.pixels[size_t((py * image.width + px) * 3 + c)]); };
  // Testing the width alone is enough because the caller's rectangles are square, one letterbox
  // step on each side.
  if (x1 - x0 >= 1.0 && right > left && bottom > top) {
    double sums[3] = {0, 0, 0};
    for (int64_t y = top; y < bottom; ++y)
      for (int64_t x = left; x < right; ++x)
        for (int64_t c = 0; c < 3; ++c) sums[c] += at(x, y, c);
    const double count = double((right - left) * (bottom - top));
    for (int64_t c = 0; c < 3; ++c) out[c] = float(sums[c] / count);
    return;
  }
  // Subtracting 0.5 moves to coordinates where pixel centres are whole numbers: the rectangle from
  // 1 to 1.5 has its middle at 1.25, which becomes 0.75, three quarters of the way from pixel 0 to
  // pixel 1. The clamp repeats the border pixels beyond the outermost centres.
  const double x = std::clamp(0.5 * (x0 + x1) - 0.5, 0.0, double(image.width - 1));
  const double y = std::clamp(0.5 * (y0 + y1) - 0.5, 0.0, double(image.height - 1));
  const int64_t xa = int64_t(x), ya = int64_t(y);
  const int64_t xb = std::min(xa + 1, image.width - 1), yb = std::min(ya + 1, image.height - 1);
  const float fx = float(x - double(xa)), fy = float(y - double(ya));
  for (int64_t c = 0; c < 3; ++c) {
    const float upper = at(xa, ya, c) + (at(xb, ya, c) - at(xa, ya, c)) * fx;
    const float lower = at(xa, yb, c) + (at(xb, yb, c) - at(xa, yb, c)) * fx;
    out[c] = upper + (lower - upper) * fy;
  }
}

}  // namespace

// The three belong together: anchors come from layout, and entry i explains row i of the network's
// outputs.
struct FaceDetector::State {
  XnnpackNetwork network;
  FaceAnchorLayout layout;
  std::vector<FacePoint> anchors;
};

FaceDetector::FaceDetector(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moves and the destructor are defined here because unique_ptr needs the complete State to delete
// it. A moved-from detector has no state and may only be assigned to or destroyed.
FaceDetector::FaceDetector(FaceDetector&&) noexcept = default;
FaceDetector& FaceDetector::operator=(FaceDetector&&) noexcept = default;
FaceDetector::~FaceDetector() = default;

FaceDetector FaceDetector::load(const std::filesystem::path& modelFile) {
  // This order fixes what detect() reads as output 0 and output 1.
  const size_t outputs[] = {kOffsetsOutput, kScoresOutput};
  NetworkGraph graph = readTfliteModel(modelFile, outputs);
  auto wrong = [&](const std::string& what) {
    return SegmentationError("model file " + modelFile.string() + " is not a face detection network: " + what);
  };
  const std::vector<int64_t>& input = graph.tensors[size_t(graph.inputTensor)].shape;
  const FaceAnchorLayout* layout = nullptr;
  for (const FaceAnchorLayout* known : {&kShortRange, &kFullRange}) {
    // The whole shape must match, batch of one and channels last. The pointer refers to a constant
    // of this file, so it outlives the graph.
    if (input == std::vector<int64_t>{1, known->inputSize, known->inputSize, kColourChannels}) layout = known;
  }
  if (!layout) throw wrong("its input " + describeShape(input) + " is neither a 128 nor a 192 pixel RGB square");
  std::vector<FacePoint> anchors = faceAnchors(*layout);
  const int64_t anchorCount = int64_t(anchors.size());
  // The short-range network must give 1 x 896 x 16 and 1 x 896 x 1. Checking here turns a wrong
  // model into a load error instead of a failure at each detection.
  if (graph.tensors[size_t(graph.outputTensor)].shape != std::vector<int64_t>{1, anchorCount, kFaceRowSize} ||
      graph.tensors[size_t(graph.moreOutputTensors.at(0))].shape != std::vector<int64_t>{1, anchorCount, 1}) {
    throw wrong("its outputs are not " + std::to_string(anchorCount) + " rows of " + std::to_string(kFaceRowSize) +
                " offsets and " + std::to_string(anchorCount) + " scores");
  }
  // The graph is moved away here, and `input` refers into it, so every check on shapes has to come
  // before.
  auto state = std::make_unique<State>(
      State{XnnpackNetwork::build(std::move(graph), modelFile.string()), *layout, std::move(anchors)});
  return FaceDetector(std::move(state));
}

int64_t FaceDetector::inputSize() const { return state_->layout.inputSize; }

std::vector<DetectedFace> FaceDetector::detect(const RgbImage& image, float minScore) {
  // sampleArea indexes the pixels without bounds checks and clamps to width - 1 and height - 1, so
  // it depends on this test.
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width * image.height * 3)) {
    throw SegmentationError("face detector input is not a packed RGB image (" + std::to_string(image.width) + "x" +
                            std::to_string(image.height) + ", " + std::to_string(image.pixels.size()) + " bytes)");
  }
  const int64_t side = inputSize();
  const Letterbox box = Letterbox::fit(image.width, image.height, side);
  std::span<float> input = state_->network.input();
  // Needed on every call: the loop below writes only the image's rectangle, and the padding would
  // otherwise keep whatever the buffer held.
  std::fill(input.begin(), input.end(), kInputOffset);
  const double step = 1.0 / box.scale;  // image pixels per network pixel
  for (int64_t y = 0; y < box.contentHeight; ++y) {
    for (int64_t x = 0; x < box.contentWidth; ++x) {
      float rgb[3];
      sampleArea(image, double(x) * step, double(y) * step, double(x + 1) * step, double(y + 1) * step, rgb);
      // A 384 x 192 image on a 192 square has scale 0.5 and 96 content rows, so its first row
      // lands on network row 48.
      float* out = &input[size_t(((y + int64_t(box.offsetY)) * side + x + int64_t(box.offsetX)) * kColourChannels)];
      for (int c = 0; c < 3; ++c) out[c] = rgb[c] * kInputScale + kInputOffset;
    }
  }
  state_->network.run();
  // minScore applies before merging, so weaker faces left out here no longer pull on the merged
  // boxes: changing it can shift a box, not just the number of faces.
  std::vector<DetectedFace> faces =
      decodeFaceRows(state_->network.output(0), state_->network.output(1), state_->anchors, minScore);
  // Merging compares faces pairwise, and a minScore of 0 lets every anchor through, up to 2304.
  // Keeping the best 500 bounds that work and cannot lose the top face.
  if (faces.size() > kMaxCandidates) {
    std::partial_sort(faces.begin(), faces.begin() + kMaxCandidates, faces.end(),
                      [](const DetectedFace& a, const DetectedFace& b) { return a.score > b.score; });
    faces.resize(kMaxCandidates);
  }
  faces = mergeOverlappingFaces(std::move(faces), kOverlapLimit);
  // Undoes the letterbox: with offset 48 and scale 0.5, network y 60 returns to (60 - 48) / 0.5 =
  // 24. Nothing is clamped, so a box may reach past the image.
  for (DetectedFace& face : faces) {
    face.x0 = float(box.toImageX(face.x0)), face.x1 = float(box.toImageX(face.x1));
    face.y0 = float(box.toImageY(face.y0)), face.y1 = float(box.toImageY(face.y1));
    for (FacePoint& point : face.keypoints) point = {float(box.toImageX(point.x)), float(box.toImageY(point.y))};
  }
  return faces;
}

}  // namespace cameo
