#include "segmentation/people_detector.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "segmentation/detection_decoding.h"
#include "segmentation/reference_evaluator.h"
#include "segmentation/segmentation_test_support.h"
#include "segmentation/tfjs_reader.h"
#include "segmentation/xnnpack_network.h"

namespace cameo {
namespace {

using L = DetectionLayout;

const std::filesystem::path kModel = CAMEO_TEST_DETECTOR_MODEL_PATH;

std::string fileText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& file) {
  std::string text = fileText(file);
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(Letterbox, FitsTheLongSideCentresTheShortAndMapsBack) {
  struct Case {
    const char* name;
    int64_t width, height;
    double scale, offsetX, offsetY;
    int64_t contentWidth, contentHeight;
  };
  const Case cases[] = {
      {"landscape", 640, 480, 0.65, 0, 52, 416, 312},
      {"portrait", 480, 640, 0.65, 52, 0, 312, 416},
      {"square at size", 416, 416, 1, 0, 0, 416, 416},
      {"thin strip", 4160, 10, 0.1, 0, 207, 416, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Letterbox box = Letterbox::fit(c.width, c.height, 416);
    EXPECT_DOUBLE_EQ(box.scale, c.scale);
    EXPECT_EQ(box.offsetX, c.offsetX);
    EXPECT_EQ(box.offsetY, c.offsetY);
    EXPECT_EQ(box.contentWidth, c.contentWidth);
    EXPECT_EQ(box.contentHeight, c.contentHeight);
    // Corners of the image go to the content's corners and back.
    for (double x : {0.0, double(c.width)}) EXPECT_NEAR(box.toImageX(x * box.scale + box.offsetX), x, 1e-9);
    for (double y : {0.0, double(c.height)}) EXPECT_NEAR(box.toImageY(y * box.scale + box.offsetY), y, 1e-9);
  }
}

// Rows for a tiny detector: a 2 x 2 grid of stride 8 and a 1 x 1 grid of
// stride 16, every class unlikely and every distance spread evenly, unless
// a case says otherwise.
struct Rows {
  std::vector<DetectionGrid> grids{{2, 2, 8}, {1, 1, 16}};
  std::vector<float> values = std::vector<float>(5 * L::kRowSize, 0.0f);
  Rows() {
    for (size_t row = 0; row < 5; ++row) {
      for (int64_t c = 0; c < L::kClassCount; ++c) at(row, c) = -10;
    }
  }
  float& at(size_t row, int64_t index) { return values[row * L::kRowSize + size_t(index)]; }
  // A distribution with all its weight on `bins` strides for side 0..3.
  void side(size_t row, int side, int bins) {
    for (int64_t b = 0; b < L::kBinCount; ++b) at(row, L::kClassCount + side * L::kBinCount + b) = b == bins ? 30.f : -30.f;
  }
};

float logit(float p) { return std::log(p / (1 - p)); }

TEST(DetectionDecoding, DecodesScoresAndDistancesPerCell) {
  Rows rows;
  // Cell (1, 0) of the fine grid (centre 12, 4): a person, sides 1, 0, 2, 3 strides.
  rows.at(1, L::kPersonClass) = logit(0.8f);
  rows.side(1, 0, 1);
  rows.side(1, 1, 0);
  rows.side(1, 2, 2);
  rows.side(1, 3, 3);
  // The coarse cell (centre 8, 8): a weaker person with even distributions
  // (expected distance 5 strides), and a dog.
  rows.at(4, L::kPersonClass) = logit(0.5f);
  rows.at(4, 16) = logit(0.9f);
  // A person below the minimum still counts for the best score's table...
  rows.at(2, L::kPersonClass) = logit(0.3f);

  PeopleDetections found = decodeDetectionRows(rows.values, rows.grids, 0.4f);
  ASSERT_EQ(found.people.size(), 2u);  // ...but gives no box.
  const PersonBox& fine = found.people[0];
  EXPECT_NEAR(fine.x0, 12 - 8, 1e-3);
  EXPECT_NEAR(fine.y0, 4 - 0, 1e-3);
  EXPECT_NEAR(fine.x1, 12 + 16, 1e-3);
  EXPECT_NEAR(fine.y1, 4 + 24, 1e-3);
  EXPECT_NEAR(fine.score, 0.8f, 1e-5);
  const PersonBox& coarse = found.people[1];
  EXPECT_NEAR(coarse.x0, 8 - 80, 1e-3);
  EXPECT_NEAR(coarse.y1, 8 + 80, 1e-3);
  EXPECT_NEAR(coarse.score, 0.5f, 1e-5);
  EXPECT_NEAR(found.bestPersonScore, 0.8f, 1e-5);
  EXPECT_NEAR(found.bestOtherScore, 0.9f, 1e-5);

  // No minimum reached: no boxes, the best scores stay.
  PeopleDetections none = decodeDetectionRows(rows.values, rows.grids, 0.95f);
  EXPECT_TRUE(none.people.empty());
  EXPECT_NEAR(none.bestPersonScore, 0.8f, 1e-5);

  // Rows that do not match the grids are refused, not read past.
  rows.values.pop_back();
  EXPECT_THROW(decodeDetectionRows(rows.values, rows.grids, 0.4f), SegmentationError);
}

TEST(DetectionDecoding, SuppressesBoxesOverlappingABetterOne) {
  const PersonBox a{0, 0, 10, 10, 0.9f};
  const PersonBox nearA{1, 1, 11, 11, 0.8f};     // 81 / 119 of a: dropped
  const PersonBox besideA{6, 0, 16, 10, 0.7f};   // 40 / 160 of a: kept
  const PersonBox insideA{2, 2, 8, 8, 0.95f};    // 36 / 100 of a: kept, and first
  const PersonBox sameAsB{6, 0, 16, 10, 0.6f};   // identical to besideA: dropped
  std::vector<PersonBox> kept = suppressOverlaps({besideA, nearA, a, sameAsB, insideA}, 0.5f);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].score, insideA.score);
  EXPECT_EQ(kept[1].score, a.score);
  EXPECT_EQ(kept[2].score, besideA.score);
  EXPECT_TRUE(suppressOverlaps({}, 0.5f).empty());
}

TEST(TfjsReader, LowersTheDetectorOntoTheEngine) {
  TfjsDetectionNetwork model = readTfjsDetectionModel(kModel);
  const NetworkGraph& graph = model.network;
  EXPECT_EQ(graph.tensors[size_t(graph.inputTensor)].shape, (std::vector<int64_t>{1, 416, 416, 3}));
  EXPECT_EQ(graph.tensors[size_t(graph.outputTensor)].shape, (std::vector<int64_t>{1, 52 * 52 + 26 * 26 + 13 * 13, 124}));
  ASSERT_EQ(model.grids.size(), 3u);
  EXPECT_EQ(model.grids[0].height, 52);
  EXPECT_EQ(model.grids[2].width, 13);
  ASSERT_EQ(model.rowParts.size(), 2u);
  EXPECT_TRUE(model.rowParts[0].logistic);
  EXPECT_EQ(model.rowParts[1].channels, 44);

  // Transposes, pads and bias additions leave no operation of their own.
  std::map<OpKind, int> counts;
  for (const Operation& op : graph.operations) ++counts[op.kind];
  const std::map<OpKind, int> expected = {{OpKind::Conv2d, 34},   {OpKind::LeakyRelu, 28}, {OpKind::MaxPool2d, 1},
                                          {OpKind::Concat, 13},   {OpKind::Add, 4},        {OpKind::ResizeBilinear, 4},
                                          {OpKind::Reshape, 3}};
  EXPECT_EQ(counts, expected);
  const Operation& stem = graph.operations.front();
  ASSERT_EQ(stem.kind, OpKind::Conv2d);
  EXPECT_EQ(stem.padding.top, 1);
  EXPECT_EQ(stem.padding.right, 1);
  EXPECT_EQ(stem.strideWidth, 2);
  EXPECT_EQ(graph.tensors[size_t(stem.output)].shape, (std::vector<int64_t>{1, 208, 208, 32}));
  const auto& bias = graph.tensors[size_t(stem.inputs[2])].constant;
  EXPECT_TRUE(std::any_of(bias.begin(), bias.end(), [](float b) { return b != 0; })) << "bias not folded";
}

// The engine against the plain evaluator on a real portrait: the raw rows,
// and what the decoding makes of them.
TEST(PeopleDetector, EngineMatchesThePlainEvaluatorOnAPortrait) {
  const RgbImage portrait = testing::portrait256();
  TfjsDetectionNetwork model = readTfjsDetectionModel(kModel);
  const std::vector<DetectionGrid> grids = detectionGrids(model, "model");
  const std::vector<float> input = detectorInput(portrait, Letterbox::fit(portrait.width, portrait.height, 416));
  const std::vector<float> expected = evaluateReference(model.network, input);

  XnnpackNetwork network = XnnpackNetwork::build(model.network, "model");
  std::copy(input.begin(), input.end(), network.input().begin());
  network.run();
  std::span<const float> actual = network.output();
  ASSERT_EQ(actual.size(), expected.size());
  double worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, double(std::fabs(actual[i] - expected[i])));
  EXPECT_LT(worst, 2e-3);

  PeopleDetections fast = decodeDetectionRows(actual, grids, PeopleDetector::kPersonThreshold);
  PeopleDetections plain = decodeDetectionRows(expected, grids, PeopleDetector::kPersonThreshold);
  EXPECT_NEAR(fast.bestPersonScore, plain.bestPersonScore, 1e-3);
  EXPECT_GT(plain.bestPersonScore, PeopleDetector::kPersonThreshold);
  ASSERT_EQ(fast.people.size(), plain.people.size());
  for (size_t i = 0; i < plain.people.size(); ++i) {
    EXPECT_NEAR(fast.people[i].x0, plain.people[i].x0, 0.5);
    EXPECT_NEAR(fast.people[i].y1, plain.people[i].y1, 0.5);
  }
}

TEST(PeopleDetector, FindsThePortraitsPersonAndNothingOnAGreyCard) {
  PeopleDetector detector = PeopleDetector::load(kModel);
  // At the working size and at another size (resampled into the letterbox).
  for (int64_t side : {int64_t(256), int64_t(416)}) {
    SCOPED_TRACE(side);
    const RgbImage portrait = testing::resizeRgb(testing::portrait256(), side, side);
    PeopleDetections found = detector.detect(portrait);
    ASSERT_GE(found.people.size(), 1u);
    const PersonBox& best = found.people[0];
    EXPECT_EQ(best.score, found.bestPersonScore);
    // The astronaut fills most of the frame; the box lies inside the image.
    EXPECT_GE(best.x0, 0);
    EXPECT_LE(best.x1, float(side));
    EXPECT_GT((best.x1 - best.x0) * (best.y1 - best.y0), 0.4f * float(side * side));
  }
  PeopleDetections grey = detector.detect(testing::uniformImage(416, 300, 128));
  EXPECT_TRUE(grey.people.empty());
  EXPECT_LT(grey.bestPersonScore, 0.2f);
  EXPECT_THROW(detector.detect(RgbImage{10, 10, std::vector<uint8_t>(299)}), SegmentationError);
  EXPECT_THROW(detector.detect(RgbImage{}), SegmentationError);
}

void expectErrorNaming(const std::function<void()>& action, const std::string& name, const std::string& label) {
  try {
    action();
    ADD_FAILURE() << label << ": no error";
  } catch (const SegmentationError& error) {
    EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << label << ": " << error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << label << ": unexpected exception type: " << error.what();
  }
}

TEST(TfjsReader, MissingOrMisnamedFilesAreNamed) {
  expectErrorNaming([] { readTfjsDetectionModel("/nonexistent/nanodet.json"); }, "/nonexistent/nanodet.json", "json");
  const std::string json = fileText(kModel);
  WeightFileSource none = [](const std::string& name) -> std::vector<uint8_t> {
    throw SegmentationError("cannot read weight file " + name);
  };
  expectErrorNaming([&] { parseTfjsDetectionModel(json, none, "m.json"); }, "nanodet.bin", "missing weights");
  // A manifest may not reach outside the model's folder.
  std::string escaping = json;
  escaping.replace(escaping.find("\"nanodet.bin\""), 13, "\"../etc/x.bin\"");
  expectErrorNaming([&] { parseTfjsDetectionModel(escaping, none, "m.json"); }, "outside its folder", "escape");
}

// Everything about a graph except its weight values.
std::string structureOf(const NetworkGraph& graph) {
  std::string text = std::to_string(graph.inputTensor) + ">" + std::to_string(graph.outputTensor) + ";";
  for (const Operation& op : graph.operations) {
    text += std::to_string(int(op.kind)) + ":";
    for (int32_t input : op.inputs) text += std::to_string(input) + ",";
    for (int64_t v : {int64_t(op.output), op.strideHeight, op.strideWidth, op.dilationHeight, op.dilationWidth,
                      op.kernelHeight, op.kernelWidth, op.padding.top, op.padding.left, op.padding.bottom,
                      op.padding.right, int64_t(op.alignCorners), int64_t(op.halfPixelCenters), int64_t(op.concatAxis)}) {
      text += std::to_string(v) + ",";
    }
    for (int32_t t : op.inputs) {
      for (int64_t d : graph.tensors[size_t(t)].shape) text += std::to_string(d) + "x";
    }
    text += ";";
  }
  return text;
}

// A damaged model either still reads (a changed weight is still a model),
// or fails with a SegmentationError naming the file; it never crashes or
// reads out of bounds (run under ASan). A damaged model that reads with a
// different structure must also compile and run, or be refused cleanly.
void expectCleanOutcome(std::string_view json, const std::vector<uint8_t>& weights, const std::string& original,
                        const std::string& label) {
  WeightFileSource source = [&](const std::string&) { return weights; };
  TfjsDetectionNetwork model;
  try {
    model = parseTfjsDetectionModel(json, source, "damaged.json");
  } catch (const SegmentationError& error) {
    EXPECT_NE(std::string(error.what()).find("damaged.json"), std::string::npos) << label << ": " << error.what();
    return;
  } catch (const std::exception& error) {
    ADD_FAILURE() << label << ": unexpected exception type: " << error.what();
    return;
  }
  if (structureOf(model.network) == original) return;
  try {
    detectionGrids(model, "damaged.json");
    XnnpackNetwork network = XnnpackNetwork::build(std::move(model.network), "damaged.json");
    network.run();
  } catch (const SegmentationError&) {
  }
}

TEST(TfjsReader, TruncatedAndCorruptedModelsFailCleanly) {
  const std::string json = fileText(kModel);
  const std::vector<uint8_t> weights = fileBytes(kModel.parent_path() / "nanodet.bin");
  ASSERT_GT(json.size(), 10000u);
  ASSERT_GT(weights.size(), 1000000u);
  WeightFileSource source = [&](const std::string&) { return weights; };
  const std::string original = structureOf(parseTfjsDetectionModel(json, source, "model").network);

  for (size_t length = 0; length < json.size(); length += (length < 48 ? 1 : 3989)) {
    expectCleanOutcome(std::string_view(json).substr(0, length), weights, original, "json cut at " + std::to_string(length));
  }
  for (size_t length : {size_t(0), size_t(1), size_t(2), weights.size() / 2, weights.size() - 2, weights.size() - 1}) {
    std::vector<uint8_t> cut(weights.begin(), weights.begin() + std::ptrdiff_t(length));
    expectErrorNaming([&] { parseTfjsDetectionModel(json, [&](const std::string&) { return cut; }, "damaged.json"); },
                      "nanodet.bin", "weights cut at " + std::to_string(length));
  }
  std::vector<uint8_t> longer = weights;
  longer.push_back(0);
  expectErrorNaming([&] { parseTfjsDetectionModel(json, [&](const std::string&) { return longer; }, "damaged.json"); },
                    "nanodet.bin", "weights too long");

  // Changed characters in the description: digits (shapes, strides, sizes,
  // offsets), quotes and brackets, and anything at all.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<size_t> position(0, json.size() - 1);
  const std::string replacements = "0123456789-\"[]{},:.a ";
  std::uniform_int_distribution<size_t> pick(0, replacements.size() - 1);
  for (int trial = 0; trial < 240; ++trial) {
    std::string damaged = json;
    const int changes = trial < 160 ? 1 : 4;
    for (int c = 0; c < changes; ++c) damaged[position(random)] = replacements[pick(random)];
    expectCleanOutcome(damaged, weights, original, "trial " + std::to_string(trial));
  }
  // Changed weight bytes are still a model; a float16 NaN is refused.
  std::vector<uint8_t> flipped = weights;
  for (int trial = 0; trial < 50; ++trial) flipped[position(random) % flipped.size()] ^= 0xff;
  expectCleanOutcome(json, flipped, original, "flipped weights");
}

}  // namespace
}  // namespace cameo
