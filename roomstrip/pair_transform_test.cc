#include "pair_transform.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace roomstrip {
namespace {

// Signals that reach the corners of the arithmetic: signed zeros (whose sign
// the first stages must get right), values whose products underflow, and
// values near the top of the float range.
enum class Signal { kNoise, kSilence, kSignedZeros, kTiny, kHuge, kMixed };

std::vector<double> makeSignal(Signal kind, std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> x(kFftSize);
  for (int n = 0; n < kFftSize; ++n) {
    switch (kind) {
      case Signal::kNoise: x[n] = unit(random); break;
      case Signal::kSilence: x[n] = 0.0; break;
      case Signal::kSignedZeros: x[n] = random() % 2 ? -0.0 : 0.0; break;
      case Signal::kTiny: x[n] = unit(random) * std::numeric_limits<float>::denorm_min() * 1e3; break;
      case Signal::kHuge: x[n] = unit(random) * std::numeric_limits<float>::max(); break;
      case Signal::kMixed: {
        const double scales[] = {0.0, -0.0, 1e-45, 1.0, 3.4e38};
        x[n] = std::copysign(scales[random() % 5] * std::abs(unit(random)), unit(random));
        break;
      }
    }
  }
  return x;
}

void expectSameBits(double actual, double expected, int lane, int n) {
  ASSERT_EQ(std::bit_cast<uint64_t>(actual), std::bit_cast<uint64_t>(expected))
      << "lane " << lane << " value " << n << ": " << actual << " vs " << expected;
}

// Each lane is its own channel: the two results must be the reference's bits,
// whatever the other lane holds.
TEST(PairTransform, EachLaneHasTheReferenceBits) {
  const FastTransform twiddles;
  const PairTransform transform(twiddles);
  std::vector<double> window(kFftSize);
  for (int n = 0; n < kFftSize; ++n) window[n] = std::cos((n * 6.283185307179586) * 0x1p-10) * -0.5 + 0.5;
  int reversed[kFftSize];
  bitReversalTable(reversed);

  std::mt19937_64 random(11);
  const Signal kinds[] = {Signal::kNoise,  Signal::kSilence, Signal::kSignedZeros,
                          Signal::kTiny,   Signal::kHuge,    Signal::kMixed};
  alignas(64) double re[kPairLanes * kFftSize];
  alignas(64) double im[kPairLanes * kFftSize];
  for (Signal first : kinds) {
    for (Signal second : kinds) {
      SCOPED_TRACE(testing::Message() << "signals " << int(first) << ", " << int(second));
      const std::vector<double> signals[kPairLanes] = {makeSignal(first, random), makeSignal(second, random)};

      // Forward: windowed real input, bins 0..512.
      transform.forwardWindowed(window.data(), signals[0].data(), signals[1].data(), re, im);
      for (int lane = 0; lane < kPairLanes; ++lane) {
        std::vector<Complex> spectrum(kFftSize);
        for (int n = 0; n < kFftSize; ++n) spectrum[n] = Complex{window[n] * signals[lane][n], 0.0};
        transformReference(spectrum.data(), Direction::kForward);
        for (int n = 0; n <= kFftSize / 2; ++n) {
          expectSameBits(re[kPairLanes * n + lane], spectrum[n].re, lane, n);
          expectSameBits(im[kPairLanes * n + lane], spectrum[n].im, lane, n);
        }
      }

      // Inverse: complex input (the signals as real parts, reversed as
      // imaginary parts), real parts of all results.
      std::vector<Complex> spectra[kPairLanes];
      for (int lane = 0; lane < kPairLanes; ++lane) {
        spectra[lane].resize(kFftSize);
        for (int n = 0; n < kFftSize; ++n) {
          spectra[lane][n] = Complex{signals[lane][n], signals[lane][kFftSize - 1 - n]};
          re[kPairLanes * reversed[n] + lane] = spectra[lane][n].re;
          im[kPairLanes * reversed[n] + lane] = spectra[lane][n].im;
        }
        transformReference(spectra[lane].data(), Direction::kInverse);
      }
      transform.inverseRealParts(re, im);
      for (int lane = 0; lane < kPairLanes; ++lane)
        for (int n = 0; n < kFftSize; ++n) expectSameBits(re[kPairLanes * n + lane], spectra[lane][n].re, lane, n);
    }
  }
}

}  // namespace
}  // namespace roomstrip
