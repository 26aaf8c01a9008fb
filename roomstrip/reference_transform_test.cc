/*
 * Checks the permutation against separately computed reversals, and the transform against a
 * directly summed DFT and its own inverse. Fixed seeds make the random inputs repeatable. The
 * permutation must match exactly; the transform is compared within tolerances, so these tests
 * cover its accuracy and not its exact bits.
 */
#include "reference_transform.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

namespace roomstrip {
namespace {

std::vector<Complex> randomSpectrum(std::mt19937_64& random) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<Complex> spectrum(kFftSize);
  for (Complex& c : spectrum) c = Complex{value(random), value(random)};
  return spectrum;
}

TEST(BitReversal, SwapsMirroredIndicesAndKeepsPalindromes) {
  std::vector<Complex> spectrum(kFftSize);
  // Each value carries its own index, so the permuted array shows where every value came from;
  // integers this small are exact in a double.
  for (int i = 0; i < kFftSize; ++i) spectrum[i] = Complex{static_cast<double>(i), 0.0};
  bitReversePermute(spectrum.data());
  int table[kFftSize];
  bitReversalTable(table);

  const int pairs[][2] = {{1, 512}, {2, 256}, {3, 768}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(spectrum[pair[0]].re, pair[1]);
    EXPECT_EQ(spectrum[pair[1]].re, pair[0]);
  }
  for (int i = 0; i < kFftSize; ++i) {
    int reversed = 0;
    // Moves each bit to its mirrored place without the counter walk: i = 3 has bits 0 and 1, which
    // land on 9 and 8, giving 768.
    for (int bit = 0; bit < kFftBits; ++bit) reversed |= ((i >> bit) & 1) << (kFftBits - 1 - bit);
    ASSERT_EQ(spectrum[i].re, reversed) << i;  // 0, 1023 and palindromes stay
    ASSERT_EQ(table[i], reversed) << i;
  }
}

// Checked against a direct DFT evaluated in long double.
TEST(TransformReference, MatchesDirectTransformBothWays) {
  std::mt19937_64 random(1);
  const std::vector<Complex> input = randomSpectrum(random);
  for (Direction direction : {Direction::kForward, Direction::kInverse}) {
    SCOPED_TRACE(static_cast<int>(direction));
    std::vector<Complex> spectrum = input;
    transformReference(spectrum.data(), direction);
    const long double sign = static_cast<int>(direction);
    // Each direct sum runs over the whole input, so only 28 bins, 0 to 999, are sampled.
    for (int bin = 0; bin < kFftSize; bin += 37) {
      long double sumRe = 0, sumIm = 0;
      for (int n = 0; n < kFftSize; ++n) {
        // Dropping whole turns keeps the angle small and its rounding error low: bin 37 with n =
        // 100 gives 3700 % 1024 = 628.
        const long double angle = sign * 2 * M_PIl * ((static_cast<long>(bin) * n) % kFftSize) / kFftSize;
        sumRe += input[n].re * cosl(angle) - input[n].im * sinl(angle);
        sumIm += input[n].re * sinl(angle) + input[n].im * cosl(angle);
      }
      EXPECT_NEAR(spectrum[bin].re, static_cast<double>(sumRe), 1e-10) << bin;
      EXPECT_NEAR(spectrum[bin].im, static_cast<double>(sumIm), 1e-10) << bin;
    }
  }
}

TEST(TransformReference, InverseUndoesForward) {
  std::mt19937_64 random(2);
  const std::vector<Complex> input = randomSpectrum(random);
  std::vector<Complex> spectrum = input;
  transformReference(spectrum.data(), Direction::kForward);
  transformReference(spectrum.data(), Direction::kInverse);
  for (int n = 0; n < kFftSize; ++n) {
    // Neither direction scales, so the round trip multiplies by kFftSize.
    EXPECT_NEAR(spectrum[n].re / kFftSize, input[n].re, 1e-13);
    EXPECT_NEAR(spectrum[n].im / kFftSize, input[n].im, 1e-13);
  }
}

}  // namespace
}  // namespace roomstrip
