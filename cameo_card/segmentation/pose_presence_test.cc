#include "segmentation/pose_presence.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "segmentation/reference_evaluator.h"
#include "segmentation/segmentation_test_support.h"
#include "segmentation/tflite_reader.h"

namespace cameo {
namespace {

constexpr size_t kLandmarkOutput = 0;
constexpr size_t kPresenceOutput = 1;

std::vector<uint8_t> poseModelBytes() {
  std::ifstream stream(CAMEO_TEST_POSE_MODEL_PATH, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), {});
}

std::vector<float> scaled(const RgbImage& image) {
  std::vector<float> input(image.pixels.size());
  for (size_t i = 0; i < input.size(); ++i) input[i] = float(image.pixels[i]) / 255.0f;
  return input;
}

// The part of the network behind the presence output, as XNNPACK runs it,
// against the plain loops: the zero padding taken over by convolutions, the
// pruned heads and the half-precision weights all show up here if misread.
TEST(PosePresence, NetworkMatchesThePlainEvaluator) {
  NetworkGraph graph = readTfliteModel(CAMEO_TEST_POSE_MODEL_PATH, kPresenceOutput);
  EXPECT_EQ(graph.tensors[size_t(graph.outputTensor)].elementCount(), 1);
  XnnpackNetwork network = XnnpackNetwork::build(graph, "pose");
  const RgbImage portrait = testing::portrait256();
  const RgbImage grey = testing::uniformImage(PosePresence::kInputSize, PosePresence::kInputSize, 128);
  for (const RgbImage* image : {&portrait, &grey}) {
    const std::vector<float> input = scaled(*image);
    std::copy(input.begin(), input.end(), network.input().begin());
    network.run();
    const std::vector<float> expected = evaluateReference(graph, input);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_NEAR(network.output()[0], expected[0], 1e-3);
  }
}

// The part behind the segmentation output: its own decoder on the shared
// backbone, compared pixel by pixel (logits).
TEST(PosePresence, SegmentationMatchesThePlainEvaluator) {
  constexpr size_t kSegmentationOutput = 2;
  NetworkGraph graph = readTfliteModel(CAMEO_TEST_POSE_MODEL_PATH, kSegmentationOutput);
  XnnpackNetwork network = XnnpackNetwork::build(graph, "pose segmentation");
  const std::vector<float> input = scaled(testing::portrait256());
  std::copy(input.begin(), input.end(), network.input().begin());
  network.run();
  const std::vector<float> expected = evaluateReference(graph, input);
  ASSERT_EQ(expected.size(), size_t(256 * 256));
  // As probabilities, which is how the logits are used.
  auto probability = [](float logit) { return 1.0 / (1.0 + std::exp(-double(logit))); };
  double worst = 0, largest = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    worst = std::max(worst, std::fabs(probability(network.output()[i]) - probability(expected[i])));
    largest = std::max(largest, double(std::fabs(expected[i])));
  }
  EXPECT_LT(worst, 1e-2) << "largest logit " << largest;
}

// The landmarks' head: x, y, depth and two logits per point, compared value
// by value (pixels of the crop for x and y).
TEST(PosePresence, LandmarksMatchThePlainEvaluator) {
  NetworkGraph graph = readTfliteModel(CAMEO_TEST_POSE_MODEL_PATH, kLandmarkOutput);
  XnnpackNetwork network = XnnpackNetwork::build(graph, "pose landmarks");
  const std::vector<float> input = scaled(testing::portrait256());
  std::copy(input.begin(), input.end(), network.input().begin());
  network.run();
  const std::vector<float> expected = evaluateReference(graph, input);
  ASSERT_EQ(expected.size(), size_t(39 * 5));
  ASSERT_EQ(network.output().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(network.output()[i], expected[i], 0.05) << i;
}

// The heavy variant, read for all three outputs as the search reads the full
// one: its residual additions whose channel count grows add their narrower
// input padded with zero channels, which only a pad operation can give (the
// landmarks' and presence's branch). One plain run gives all three outputs.
TEST(PosePresence, HeavyNetworkMatchesThePlainEvaluator) {
  constexpr size_t kSegmentationOutput = 2;
  const size_t all[] = {kPresenceOutput, kSegmentationOutput, kLandmarkOutput};
  NetworkGraph graph = readTfliteModel(CAMEO_TEST_HEAVY_POSE_MODEL_PATH, all);
  const bool padsChannels = std::any_of(graph.operations.begin(), graph.operations.end(), [](const Operation& op) {
    return op.kind == OpKind::Pad && op.padChannelsAfter > 0;
  });
  EXPECT_TRUE(padsChannels);
  XnnpackNetwork network = XnnpackNetwork::build(graph, "heavy pose");
  auto probability = [](float logit) { return 1.0 / (1.0 + std::exp(-double(logit))); };
  const RgbImage portrait = testing::portrait256();
  const RgbImage grey = testing::uniformImage(PosePresence::kInputSize, PosePresence::kInputSize, 128);
  for (const RgbImage* image : {&portrait, &grey}) {
    SCOPED_TRACE(image == &portrait ? "portrait" : "grey");
    const std::vector<float> input = scaled(*image);
    std::copy(input.begin(), input.end(), network.input().begin());
    network.run();
    const std::vector<std::vector<float>> expected = evaluateReferenceOutputs(graph, input);
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(expected[0].size(), 1u);
    EXPECT_NEAR(network.output(0)[0], expected[0][0], 1e-3);
    ASSERT_EQ(expected[1].size(), size_t(256 * 256));
    double worstMask = 0;
    for (size_t i = 0; i < expected[1].size(); ++i)
      worstMask = std::max(worstMask, std::fabs(probability(network.output(1)[i]) - probability(expected[1][i])));
    EXPECT_LT(worstMask, 1e-2);
    ASSERT_EQ(expected[2].size(), size_t(39 * 5));
    // Deep enough that rounding grows with the value: large logits of points
    // the grey card does not show differ by a few thousandths of themselves.
    for (size_t i = 0; i < expected[2].size(); ++i)
      EXPECT_NEAR(network.output(2)[i], expected[2][i], 0.05 + 0.005 * std::fabs(expected[2][i])) << i;
  }
  // What it says of the two: a person, and nobody.
  PosePresence pose = PosePresence::load(CAMEO_TEST_HEAVY_POSE_MODEL_PATH);
  EXPECT_GT(pose.presence(portrait), 0.6f);
  EXPECT_LT(pose.presence(grey), 0.05f);
}

// The presence, segmentation and landmarks read as one network, sharing the
// backbone, give the very bits of each read alone; and an answer kept from
// an earlier crop is that crop's, whichever order the questions come in.
TEST(PosePresence, OneNetworkForAllOutputsMatchesEachAlone) {
  constexpr size_t kSegmentationOutput = 2;
  const size_t all[] = {kPresenceOutput, kSegmentationOutput, kLandmarkOutput};
  NetworkGraph joint = readTfliteModel(CAMEO_TEST_POSE_MODEL_PATH, all);
  ASSERT_EQ(joint.moreOutputTensors.size(), 2u);
  XnnpackNetwork jointNetwork = XnnpackNetwork::build(std::move(joint), "pose");
  XnnpackNetwork presenceNetwork = XnnpackNetwork::build(readTfliteModel(CAMEO_TEST_POSE_MODEL_PATH, kPresenceOutput), "pose");
  XnnpackNetwork maskNetwork = XnnpackNetwork::build(readTfliteModel(CAMEO_TEST_POSE_MODEL_PATH, kSegmentationOutput), "pose");
  XnnpackNetwork landmarkNetwork = XnnpackNetwork::build(readTfliteModel(CAMEO_TEST_POSE_MODEL_PATH, kLandmarkOutput), "pose");
  const RgbImage portrait = testing::portrait256();
  const RgbImage grey = testing::uniformImage(PosePresence::kInputSize, PosePresence::kInputSize, 128);
  for (const RgbImage* image : {&portrait, &grey}) {
    const std::vector<float> input = scaled(*image);
    for (XnnpackNetwork* network : {&jointNetwork, &presenceNetwork, &maskNetwork, &landmarkNetwork}) {
      std::copy(input.begin(), input.end(), network->input().begin());
      network->run();
    }
    EXPECT_EQ(jointNetwork.output(0)[0], presenceNetwork.output()[0]);
    ASSERT_EQ(jointNetwork.output(1).size(), maskNetwork.output().size());
    EXPECT_TRUE(std::equal(maskNetwork.output().begin(), maskNetwork.output().end(), jointNetwork.output(1).begin()));
    ASSERT_EQ(jointNetwork.output(2).size(), landmarkNetwork.output().size());
    EXPECT_TRUE(std::equal(landmarkNetwork.output().begin(), landmarkNetwork.output().end(), jointNetwork.output(2).begin()));
  }
  // Through PosePresence: answers for a crop asked about after others, and
  // in either order, are those of a fresh reader asked about it alone.
  PosePresence alone = PosePresence::load(CAMEO_TEST_POSE_MODEL_PATH);
  const float portraitPresence = alone.presence(portrait);
  PosePresence later = PosePresence::load(CAMEO_TEST_POSE_MODEL_PATH);
  const std::vector<uint8_t> portraitMask = later.segment(portrait).bytes;
  later.presence(grey);
  EXPECT_EQ(later.presence(portrait), portraitPresence);
  EXPECT_EQ(alone.segment(portrait).bytes, portraitMask);
  EXPECT_NE(later.segment(grey).bytes, portraitMask);
}

TEST(PosePresence, HighOnAPortraitLowOnAnEmptyCard) {
  PosePresence pose = PosePresence::load(CAMEO_TEST_POSE_MODEL_PATH);
  EXPECT_GT(pose.presence(testing::portrait256()), 0.6f);
  EXPECT_LT(pose.presence(testing::uniformImage(256, 256, 128)), 0.05f);
  EXPECT_THROW(pose.presence(testing::uniformImage(128, 128, 0)), SegmentationError);
  // The followed person: the portrait's centre (her face) is in the mask, the
  // top corners (background) are not. (On a crop without a pose the mask
  // means nothing: it is used only where the presence is high.)
  const PersonMask mask = pose.segment(testing::portrait256());
  ASSERT_EQ(mask.width, 256);
  ASSERT_EQ(mask.bytes.size(), size_t(256 * 256));
  EXPECT_GT(mask.bytes[128 * 256 + 128], 200);
  EXPECT_LT(mask.bytes[8 * 256 + 8], 50);
  EXPECT_LT(mask.bytes[8 * 256 + 247], 50);
  EXPECT_THROW(pose.segment(testing::uniformImage(128, 128, 0)), SegmentationError);
  // Her face is in the crop's upper middle, her shoulders below it, one on
  // each side of the nose.
  const std::vector<PoseLandmark> points = pose.landmarks(testing::portrait256());
  ASSERT_EQ(points.size(), PosePresence::kLandmarks);
  const PoseLandmark& nose = points[0];
  EXPECT_GT(nose.presence, 0.5f);
  EXPECT_TRUE(nose.x > 64 && nose.x < 192 && nose.y > 32 && nose.y < 160) << nose.x << "," << nose.y;
  const PoseLandmark& left = points[PosePresence::kLeftShoulder];
  const PoseLandmark& right = points[PosePresence::kRightShoulder];
  EXPECT_GT(left.y, nose.y);
  EXPECT_GT(right.y, nose.y);
  EXPECT_LT(std::min(left.x, right.x), nose.x);
  EXPECT_GT(std::max(left.x, right.x), nose.x);
}

TEST(PosePresence, DamagedOrWrongModelFilesNameTheFile) {
  const std::vector<uint8_t> bytes = poseModelBytes();
  ASSERT_GT(bytes.size(), 1000000u);
  const std::filesystem::path damaged = std::filesystem::temp_directory_path() / "cameo-damaged-pose.tflite";
  struct Case {
    const char* name;
    std::vector<uint8_t> content;
  };
  std::vector<uint8_t> flipped = bytes;
  std::mt19937 random(31);
  for (int i = 0; i < 64; ++i) flipped[random() % 4096] ^= 0xA5;  // the structural head of the file
  const Case cases[] = {
      {"truncated", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100000)},
      {"empty", {}},
      {"structure damaged", flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(c.content.data()), std::streamsize(c.content.size()));
    try {
      PosePresence::load(damaged);
      ADD_FAILURE() << "a damaged model was accepted";
    } catch (const SegmentationError& error) {
      EXPECT_NE(std::string(error.what()).find(damaged.string()), std::string::npos) << error.what();
    }
  }
  std::filesystem::remove(damaged);
  // The segmentation network is not a pose network; nor has it a second output.
  EXPECT_THROW(PosePresence::load(CAMEO_TEST_MODEL_PATH), SegmentationError);
  // A many-output model read without naming an output is refused.
  EXPECT_THROW(readTfliteModel(CAMEO_TEST_POSE_MODEL_PATH), SegmentationError);
  EXPECT_THROW(readTfliteModel(CAMEO_TEST_POSE_MODEL_PATH, 5), SegmentationError);
}

}  // namespace
}  // namespace cameo
