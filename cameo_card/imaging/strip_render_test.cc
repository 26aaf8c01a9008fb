#include "imaging/strip_render.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace cameo {
namespace {

// Values around every edge of the conversions: below zero, the rounding
// halves, full scale and far beyond.
const std::vector<float> kEdgeValues = {-1000.0f, -0.5f,      -0.0f,  0.0f,   1e-30f, 0.49999997f, 0.5f,
                                        0.50000006f, 1.5f,    2.5f,   127.5f, 254.49998f, 254.5f, 255.0f,
                                        255.00002f, 255.5f,   256.0f, 1e30f};

TEST(StripConversions, VectorFormsGiveTheBytesOfThePlainOnes) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> anywhere(-20.0f, 280.0f);
  // Every pairing of an edge value with an edge alpha, then random pixels,
  // some of them clear, opaque or faint; an odd count leaves a tail.
  std::vector<float> pixels;
  for (float colour : kEdgeValues)
    for (float alpha : kEdgeValues) pixels.insert(pixels.end(), {colour, colour * 0.5f, 255.0f - colour, alpha});
  for (int i = 0; i < 1001; ++i) {
    const float alpha = i % 5 == 0 ? 0.0f : i % 5 == 1 ? 255.0f : i % 5 == 2 ? 0.75f : anywhere(random);
    pixels.insert(pixels.end(), {anywhere(random) * alpha / 255, anywhere(random) * alpha / 255, anywhere(random), alpha});
  }
  const int64_t count = int64_t(pixels.size() / 4);

  std::vector<uint8_t> fast(pixels.size()), plain(pixels.size());
  unpremultiplyRow(pixels.data(), count, fast.data());
  unpremultiplyRowOneByOne(pixels.data(), count, plain.data());
  EXPECT_EQ(fast, plain);

  toBytes(pixels.data(), int64_t(pixels.size()), fast.data());
  toBytesOneByOne(pixels.data(), int64_t(pixels.size()), plain.data());
  EXPECT_EQ(fast, plain);
}

}  // namespace
}  // namespace cameo
