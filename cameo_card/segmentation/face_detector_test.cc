#include "segmentation/face_detector.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "segmentation/face_decoding.h"
#include "segmentation/reference_evaluator.h"
#include "segmentation/segmentation_test_support.h"
#include "segmentation/tflite_reader.h"
#include "segmentation/xnnpack_network.h"

namespace cameo {
namespace {

struct FaceModel {
  const char* name;
  const char* path;
  int64_t inputSize;
  size_t anchors;
};
const FaceModel kModels[] = {
    {"short range", CAMEO_TEST_SHORT_FACE_MODEL_PATH, 128, 896},
    {"full range", CAMEO_TEST_FULL_FACE_MODEL_PATH, 192, 2304},
};

// The grids' order is the network's: a misplaced grid or a miscounted cell
// puts every face in the wrong place.
TEST(FaceDecoding, AnchorsFollowTheNetworksGrids) {
  struct Case {
    const char* name;
    FaceAnchorLayout layout;
    size_t count;
    size_t index;
    FacePoint centre;
  };
  const Case cases[] = {
      {"short range, first cell's second anchor", {128, {8, 16, 16, 16}, 2}, 896, 1, {4, 4}},
      {"short range, second cell", {128, {8, 16, 16, 16}, 2}, 896, 2, {12, 4}},
      {"short range, first cell of the coarse grid", {128, {8, 16, 16, 16}, 2}, 896, 512, {8, 8}},
      {"short range, its second row", {128, {8, 16, 16, 16}, 2}, 896, 512 + 8 * 6 + 5, {8, 24}},
      {"full range, last cell", {192, {4}, 1}, 2304, 2303, {190, 190}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FacePoint> anchors = faceAnchors(c.layout);
    ASSERT_EQ(anchors.size(), c.count);
    EXPECT_FLOAT_EQ(anchors[c.index].x, c.centre.x);
    EXPECT_FLOAT_EQ(anchors[c.index].y, c.centre.y);
  }
}

// Offsets are from the anchor, the box given by its centre and size; the
// score is a logistic; rows below the minimum are left out.
TEST(FaceDecoding, DecodesBoxesAndPointsAroundTheirAnchors) {
  const std::vector<FacePoint> anchors{{10, 20}, {50, 60}};
  std::vector<float> rows(2 * kFaceRowSize, 0.0f);
  const float first[kFaceRowSize] = {2, -4, 10, 20, -3, -5, 3, -5, 0, 0, 0, 5, -6, -1, 6, -1};
  std::copy(std::begin(first), std::end(first), rows.begin());
  const std::vector<float> logits{2.0f, -3.0f};
  const std::vector<DetectedFace> faces = decodeFaceRows(rows, logits, anchors, 0.5f);
  ASSERT_EQ(faces.size(), 1u);
  const DetectedFace& face = faces[0];
  EXPECT_FLOAT_EQ(face.x0, 7);
  EXPECT_FLOAT_EQ(face.y0, 6);
  EXPECT_FLOAT_EQ(face.x1, 17);
  EXPECT_FLOAT_EQ(face.y1, 26);
  EXPECT_NEAR(face.score, 1.0 / (1.0 + std::exp(-2.0)), 1e-6);
  EXPECT_FLOAT_EQ(face.keypoints[kRightEye].x, 7);
  EXPECT_FLOAT_EQ(face.keypoints[kLeftEye].x, 13);
  EXPECT_FLOAT_EQ(face.keypoints[kMouth].y, 25);
  EXPECT_FLOAT_EQ(face.keypoints[kLeftEar].y, 19);
  EXPECT_EQ(decodeFaceRows(rows, logits, anchors, 0.01f).size(), 2u);
  EXPECT_THROW(decodeFaceRows(std::span<const float>(rows).first(kFaceRowSize), logits, anchors, 0.5f), SegmentationError);
}

// Overlapping faces become their score-weighted mean with the best score;
// a face apart stays itself; best first.
TEST(FaceDecoding, MergesOverlappingFacesByScore) {
  DetectedFace a{0, 0, 10, 10, 0.9f, {}}, b{2, 0, 12, 10, 0.3f, {}}, apart{50, 50, 60, 60, 0.95f, {}};
  a.keypoints[kNoseTip] = {5, 5};
  b.keypoints[kNoseTip] = {9, 5};
  const std::vector<DetectedFace> merged = mergeOverlappingFaces({b, apart, a}, FaceDetector::kOverlapLimit);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_FLOAT_EQ(merged[0].x0, 50);
  EXPECT_FLOAT_EQ(merged[1].score, 0.9f);
  EXPECT_FLOAT_EQ(merged[1].x0, 0.5f);  // (0.9 * 0 + 0.3 * 2) / 1.2
  EXPECT_FLOAT_EQ(merged[1].x1, 10.5f);
  EXPECT_FLOAT_EQ(merged[1].keypoints[kNoseTip].x, 6);
  // Overlapping by less than the limit: kept apart.
  DetectedFace c{8, 0, 18, 10, 0.3f, {}};
  EXPECT_EQ(mergeOverlappingFaces({a, c}, FaceDetector::kOverlapLimit).size(), 2u);
}

// Both outputs of each network as XNNPACK runs them, against the plain
// loops: the short range network's concatenation of its grids and the full
// range one's resizing show up here if misread.
TEST(FaceDetector, NetworksMatchThePlainEvaluator) {
  const RgbImage portrait = testing::portrait256();
  for (const FaceModel& model : kModels) {
    SCOPED_TRACE(model.name);
    const size_t outputs[] = {0, 1};
    NetworkGraph graph = readTfliteModel(model.path, outputs);
    XnnpackNetwork network = XnnpackNetwork::build(graph, model.name);
    const RgbImage input = testing::resizeRgb(portrait, model.inputSize, model.inputSize);
    std::vector<float> values(input.pixels.size());
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(input.pixels[i]) / 127.5f - 1.0f;
    std::copy(values.begin(), values.end(), network.input().begin());
    network.run();
    const std::vector<std::vector<float>> expected = evaluateReferenceOutputs(graph, values);
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(expected[0].size(), model.anchors * kFaceRowSize);
    ASSERT_EQ(expected[1].size(), model.anchors);
    double worstOffset = 0, worstLogit = 0;
    for (size_t i = 0; i < expected[0].size(); ++i)
      worstOffset = std::max(worstOffset, double(std::fabs(network.output(0)[i] - expected[0][i])));
    for (size_t i = 0; i < expected[1].size(); ++i)
      worstLogit = std::max(worstLogit, double(std::fabs(network.output(1)[i] - expected[1][i])));
    EXPECT_LT(worstOffset, 0.05);  // network pixels
    EXPECT_LT(worstLogit, 0.01);
  }
}

// The portrait shows one face, upright: both networks find it in the upper
// middle of the picture, the eyes above the nose above the mouth, the
// person's right eye on the image's left. The mirrored portrait gives the
// mirrored face; a grey card gives none.
TEST(FaceDetector, FindsThePortraitsFaceAndItsMirrorImage) {
  const RgbImage portrait = testing::portrait256();
  RgbImage mirrored = portrait;
  for (int64_t y = 0; y < portrait.height; ++y)
    for (int64_t x = 0; x < portrait.width; ++x)
      for (int64_t c = 0; c < 3; ++c)
        mirrored.pixels[size_t((y * portrait.width + portrait.width - 1 - x) * 3 + c)] =
            portrait.pixels[size_t((y * portrait.width + x) * 3 + c)];
  for (const FaceModel& model : kModels) {
    SCOPED_TRACE(model.name);
    FaceDetector detector = FaceDetector::load(model.path);
    EXPECT_EQ(detector.inputSize(), model.inputSize);
    const std::vector<DetectedFace> faces = detector.detect(portrait);
    ASSERT_EQ(faces.size(), 1u);
    const DetectedFace& face = faces[0];
    EXPECT_GT(face.score, 0.8f);
    // The astronaut's face: about x 90-150, y 30-100 of 256.
    EXPECT_NEAR(0.5 * (face.x0 + face.x1), 120, 15);
    EXPECT_NEAR(0.5 * (face.y0 + face.y1), 65, 15);
    EXPECT_GT(face.width(), 35);
    EXPECT_LT(face.width(), 90);
    const auto& points = face.keypoints;
    EXPECT_LT(std::max(points[kRightEye].y, points[kLeftEye].y), points[kNoseTip].y);
    EXPECT_LT(points[kNoseTip].y, points[kMouth].y);
    EXPECT_LT(points[kRightEye].x, points[kLeftEye].x);

    const std::vector<DetectedFace> turned = detector.detect(mirrored);
    ASSERT_EQ(turned.size(), 1u);
    constexpr float kTolerance = 3;  // pixels of 256
    EXPECT_NEAR(turned[0].x0, 256 - face.x1, kTolerance);
    EXPECT_NEAR(turned[0].x1, 256 - face.x0, kTolerance);
    EXPECT_NEAR(turned[0].y0, face.y0, kTolerance);
    EXPECT_NEAR(turned[0].y1, face.y1, kTolerance);
    EXPECT_NEAR(turned[0].score, face.score, 0.05);
    // The person's right eye is now on the image's left again.
    EXPECT_NEAR(turned[0].keypoints[kRightEye].x, 256 - points[kLeftEye].x, kTolerance);

    EXPECT_TRUE(detector.detect(testing::uniformImage(320, 240, 128)).empty());
  }
}

TEST(FaceDetector, RefusesOtherNetworksAndMalformedImages) {
  EXPECT_THROW(FaceDetector::load(CAMEO_TEST_MODEL_PATH), SegmentationError);
  FaceDetector detector = FaceDetector::load(CAMEO_TEST_SHORT_FACE_MODEL_PATH);
  EXPECT_THROW(detector.detect(RgbImage{4, 4, std::vector<uint8_t>(10)}), SegmentationError);
}

}  // namespace
}  // namespace cameo
