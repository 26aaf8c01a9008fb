/*
 * Checks the person network from the inside out: first the compiled network against a plain
 * evaluator, then the masks it gives for a portrait and for blank cards, then the errors for wrong
 * images and a missing model. The mask tests share one segmenter, loaded once for the whole suite;
 * this works because segment() refills the network's input on each call. The real model must be
 * present at CAMEO_TEST_MODEL_PATH.
 */
#include "segmentation/person_segmenter.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "segmentation/coverage.h"
#include "segmentation/model_location.h"
#include "segmentation/reference_evaluator.h"
#include "segmentation/segmentation_test_support.h"
#include "segmentation/tflite_reader.h"

namespace cameo {
namespace {

constexpr int64_t kSize = PersonSegmenter::kInputSize;

class PersonSegmenterTest : public ::testing::Test {
 protected:
  // Held by pointer because PersonSegmenter has no default constructor and the model should load
  // when the suite starts, not during static initialisation.
  static void SetUpTestSuite() { segmenter_ = new PersonSegmenter(PersonSegmenter::load(CAMEO_TEST_MODEL_PATH)); }
  static void TearDownTestSuite() {
    delete segmenter_;
    segmenter_ = nullptr;
  }
  static PersonSegmenter* segmenter_;
};
PersonSegmenter* PersonSegmenterTest::segmenter_ = nullptr;

// Mean mask value over a rectangle of the 256 x 256 mask.
double meanOver(const PersonMask& mask, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  double sum = 0;
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) sum += mask.bytes[size_t(y * mask.bytesPerRow + x)];
  }
  return sum / double((x1 - x0) * (y1 - y0));
}

// The standard fixes the sequence of std::mt19937, so a seed gives the same image on every
// platform and a failure can be repeated.
RgbImage noiseImage(uint32_t seed) {
  std::mt19937 random(seed);
  RgbImage image = testing::uniformImage(kSize, kSize, 0);
  for (uint8_t& value : image.pixels) value = uint8_t(random() & 0xFF);
  return image;
}

// The XNNPACK network and the plain loops must agree on the real model:
// a transposed filter, a wrong padding or a misread option shows up here.
TEST(XnnpackNetworkTest, MatchesThePlainEvaluatorOnTheRealModel) {
  struct Case {
    const char* name;
    RgbImage image;
  };
  const Case cases[] = {
      {"portrait", testing::portrait256()},
      {"noise", noiseImage(7)},
      {"grey card", testing::uniformImage(kSize, kSize, 128)},
  };
  const NetworkGraph graph = readTfliteModel(CAMEO_TEST_MODEL_PATH);
  // The graph is passed without a move because evaluateReference() reads the same graph in the
  // loop below.
  XnnpackNetwork network = XnnpackNetwork::build(graph, "model");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> input(c.image.pixels.size());
    // Scaled here as segment() scales its pixels, since this test drives the network directly and
    // compares raw probabilities rather than rounded mask bytes.
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(c.image.pixels[i]) / 255.0f;
    std::copy(input.begin(), input.end(), network.input().begin());
    network.run();
    const std::vector<float> expected = evaluateReference(graph, input);
    // Must stop the test on a mismatch, as the loop below indexes both outputs with one counter.
    ASSERT_EQ(expected.size(), network.output().size());
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, double(std::fabs(expected[i] - network.output()[i])));
    // One mask step is 1/255, about 0.0039, so a difference under 0.001 moves a mask byte by one
    // at most.
    EXPECT_LT(worst, 1e-3) << "largest difference in probability";
  }
}

TEST_F(PersonSegmenterTest, PortraitMaskCoversFaceHairAndShoulders) {
  const PersonMask mask = segmenter_->segment(testing::portrait256());
  ASSERT_EQ(mask.width, kSize);
  ASSERT_EQ(mask.height, kSize);
  ASSERT_EQ(mask.bytesPerRow, kSize);
  struct Region {
    const char* name;
    int64_t x0, y0, x1, y1;
    bool person;
  };
  // Rectangles in the 256 x 256 portrait, rows from the top.
  const Region regions[] = {
      {"face", 80, 40, 110, 80, true},
      {"hair", 88, 14, 125, 28, true},
      {"shoulders", 40, 170, 190, 240, true},
      {"background top right", 200, 10, 250, 60, false},
  };
  for (const Region& r : regions) {
    SCOPED_TRACE(r.name);
    const double mean = meanOver(mask, r.x0, r.y0, r.x1, r.y1);
    // The limits are mask bytes: 200 is a mean probability of about 0.78 and 50 about 0.20, which
    // leaves room for soft edges inside a rectangle.
    if (r.person) {
      EXPECT_GT(mean, 200.0);
    } else {
      EXPECT_LT(mean, 50.0);
    }
  }
  EXPECT_TRUE(coveragePasses(mask.bytes.data(), mask.width, mask.height, mask.bytesPerRow));
}

TEST_F(PersonSegmenterTest, UniformCardIsRefusedByTheCoverageRule) {
  for (uint8_t grey : {uint8_t(0), uint8_t(128), uint8_t(255)}) {
    SCOPED_TRACE(int(grey));
    const PersonMask mask = segmenter_->segment(testing::uniformImage(kSize, kSize, grey));
    EXPECT_FALSE(coveragePasses(mask.bytes.data(), mask.width, mask.height, mask.bytesPerRow));
  }
}

TEST_F(PersonSegmenterTest, WrongInputSizeIsAnError) {
  // This image is consistent in itself but one column too narrow, so the check of the sides has to
  // catch it.
  EXPECT_THROW(segmenter_->segment(testing::uniformImage(255, 256, 0)), SegmentationError);
  RgbImage short256 = testing::uniformImage(kSize, kSize, 0);
  // Here the sides are right and one byte is missing, 196607 instead of 196608, so only the check
  // of the byte count can refuse it.
  short256.pixels.pop_back();
  EXPECT_THROW(segmenter_->segment(short256), SegmentationError);
}

TEST(PersonSegmenterLoad, MissingModelNamesTheFile) {
  try {
    PersonSegmenter::load("/nonexistent/selfie.tflite");
    // FAIL() records the failure and returns without throwing, so the handler below does not see
    // it.
    FAIL() << "no error";
  } catch (const SegmentationError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/selfie.tflite"), std::string::npos);
  }
}

// The build places the model beside the executables, where the program
// looks for it without any configuration.
TEST(PersonSegmenterLoad, DefaultModelPathIsBesideTheExecutable) {
  const std::filesystem::path path = defaultModelPath();
  EXPECT_EQ(path.filename(), "selfie_segmentation.tflite");
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

}  // namespace
}  // namespace cameo
