#include "segmentation/tflite_reader.h"

#include <cmath>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "segmentation/segmentation_error.h"
#include "segmentation/xnnpack_network.h"

namespace cameo {
namespace {

std::vector<uint8_t> modelBytes() {
  std::ifstream stream(CAMEO_TEST_MODEL_PATH, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), {});
}

TEST(TfliteReader, ReadsTheSegmentationNetwork) {
  NetworkGraph graph = readTfliteModel(CAMEO_TEST_MODEL_PATH);
  EXPECT_EQ(graph.tensors[size_t(graph.inputTensor)].shape, (std::vector<int64_t>{1, 256, 256, 3}));
  EXPECT_EQ(graph.tensors[size_t(graph.outputTensor)].shape, (std::vector<int64_t>{1, 256, 256, 1}));

  // The stem: 3x3 stride 2 SAME from 256 to 128 pads one row and column
  // after the data, none before.
  const Operation& stem = graph.operations.front();
  ASSERT_EQ(stem.kind, OpKind::Conv2d);
  EXPECT_EQ(stem.strideHeight, 2);
  EXPECT_EQ(stem.padding.top, 0);
  EXPECT_EQ(stem.padding.left, 0);
  EXPECT_EQ(stem.padding.bottom, 1);
  EXPECT_EQ(stem.padding.right, 1);

  for (const Operation& op : graph.operations) {
    if (op.kind == OpKind::ResizeBilinear) {
      EXPECT_TRUE(op.halfPixelCenters);
      EXPECT_FALSE(op.alignCorners);
    }
    if (op.kind == OpKind::TransposedConv2d) {
      EXPECT_EQ(op.kernelHeight, 2);
      EXPECT_EQ(op.strideHeight, 2);
      EXPECT_EQ(op.padding.top + op.padding.bottom + op.adjustmentHeight, 0);
    }
  }
  EXPECT_EQ(graph.operations.back().kind, OpKind::Logistic);

  // Half-precision weights arrive as finite floats of a plausible size.
  const TensorInfo& stemFilter = graph.tensors[size_t(stem.inputs[1])];
  ASSERT_TRUE(stemFilter.isConstant);
  ASSERT_EQ(stemFilter.constant.size(), 16u * 3 * 3 * 3);
  float largest = 0;
  for (float w : stemFilter.constant) {
    ASSERT_TRUE(std::isfinite(w));
    largest = std::max(largest, std::fabs(w));
  }
  EXPECT_GT(largest, 0.01f);
  EXPECT_LT(largest, 100.0f);
}

TEST(TfliteReader, MissingFileNamesTheFile) {
  try {
    readTfliteModel("/nonexistent/dir/model.tflite");
    FAIL() << "no error";
  } catch (const SegmentationError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/dir/model.tflite"), std::string::npos) << error.what();
  }
}

// Everything about a graph except its weight values.
std::string structureOf(const NetworkGraph& graph) {
  std::string text = std::to_string(graph.inputTensor) + ">" + std::to_string(graph.outputTensor) + ";";
  auto number = [&](int64_t value) { text += std::to_string(value) + ","; };
  for (const Operation& op : graph.operations) {
    number(int64_t(op.kind));
    for (int32_t input : op.inputs) {
      number(input);
      for (int64_t dimension : graph.tensors[size_t(input)].shape) number(dimension);
    }
    for (int64_t value : {int64_t(op.output), op.strideHeight, op.strideWidth, op.dilationHeight, op.dilationWidth,
                          op.kernelHeight, op.kernelWidth, op.depthMultiplier, op.adjustmentHeight, op.adjustmentWidth,
                          op.padding.top, op.padding.left, op.padding.bottom, op.padding.right,
                          int64_t(op.activation), int64_t(op.alignCorners), int64_t(op.halfPixelCenters)}) {
      number(value);
    }
    for (int64_t dimension : graph.tensors[size_t(op.output)].shape) number(dimension);
    text += ";";
  }
  return text;
}

// A model cut short anywhere, or with any byte changed, either still reads
// (a changed weight is still a model) or fails with a SegmentationError
// naming the file; it never crashes or reads out of bounds (run under ASan).
// A damaged model that still reads with a different structure must also
// compile and run, or be refused by XNNPACK with a SegmentationError.
void expectCleanOutcome(std::span<const uint8_t> bytes, const std::string& originalStructure, const std::string& label) {
  NetworkGraph graph;
  try {
    graph = parseTfliteModel(bytes, "damaged.tflite");
  } catch (const SegmentationError& error) {
    EXPECT_NE(std::string(error.what()).find("damaged.tflite"), std::string::npos) << label << ": " << error.what();
    return;
  } catch (const std::exception& error) {
    ADD_FAILURE() << label << ": unexpected exception type: " << error.what();
    return;
  }
  if (structureOf(graph) == originalStructure) return;
  try {
    XnnpackNetwork network = XnnpackNetwork::build(std::move(graph), "damaged.tflite");
    network.run();
  } catch (const SegmentationError&) {
  }
}

TEST(TfliteReader, TruncatedModelsFailCleanly) {
  const std::vector<uint8_t> bytes = modelBytes();
  ASSERT_GT(bytes.size(), 100000u);
  for (size_t length = 0; length < bytes.size(); length += (length < 256 ? 1 : 211)) {
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
    EXPECT_THROW(parseTfliteModel(truncated, "damaged.tflite"), SegmentationError) << "length " << length;
  }
}

TEST(TfliteReader, CorruptedBytesFailCleanly) {
  const std::vector<uint8_t> original = modelBytes();
  const std::string originalStructure = structureOf(parseTfliteModel(original, "model"));
  std::mt19937 random(20240521);
  std::uniform_int_distribution<size_t> position(0, original.size() - 1);
  std::uniform_int_distribution<int> byteValue(0, 255);
  // Single changes everywhere, then bursts that also hit the small
  // structural part (offsets, vtables, shapes) more than once per trial.
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> bytes = original;
    const int changes = trial < 1500 ? 1 : 8;
    for (int c = 0; c < changes; ++c) bytes[position(random)] = uint8_t(byteValue(random));
    expectCleanOutcome(bytes, originalStructure, "trial " + std::to_string(trial));
  }
}

}  // namespace
}  // namespace cameo
