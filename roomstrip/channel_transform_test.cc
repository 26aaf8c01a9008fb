/*
 * Checks the vectorised channel kernels bit for bit against plain scalar code, once per SIMD path.
 * The fixture builds the tables and window for one path, and the tests then call that path's
 * kernels with the shared work area and spectrum. Spectra sit in a slot order that depends on the
 * lane count, so the tests go through slotOfBin and binOfSlot whenever they compare with data held
 * in bin order. Fixed seeds make each run draw the same inputs.
 */
#include "channel_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reference_transform.h"
#include "stft.h"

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
      // At most about 1.4e-42 in size: subnormal as a float, yet still a normal double.
      case Signal::kTiny: x[n] = unit(random) * std::numeric_limits<float>::denorm_min() * 1e3; break;
      case Signal::kHuge: x[n] = unit(random) * std::numeric_limits<float>::max(); break;
      case Signal::kMixed: {
        const double scales[] = {0.0, -0.0, 1e-45, 1.0, 3.4e38};
        // copysign discards the sign of the chosen scale, so zeros too get their sign from the
        // last draw.
        x[n] = std::copysign(scales[random() % 5] * std::abs(unit(random)), unit(random));
        break;
      }
    }
  }
  return x;
}

constexpr Signal kSignals[] = {Signal::kNoise, Signal::kSilence, Signal::kSignedZeros,
                               Signal::kTiny,  Signal::kHuge,    Signal::kMixed};

// Comparing bit patterns tells -0.0 from 0.0, which == would accept as equal, and lets identical
// NaNs match. A mismatch ends the running test body. `where` is left without parentheses so that
// callers can pass a chain such as "bin " << bin.
#define EXPECT_SAME_BITS(actual, expected, where)                                     \
  ASSERT_EQ(std::bit_cast<uint64_t>(actual), std::bit_cast<uint64_t>(expected))       \
      << where << ": " << (actual) << " vs " << (expected)

// Each SIMD path against the plain transform it replaces; a path this
// processor lacks is skipped, not passed.
class ChannelTransform : public testing::TestWithParam<SimdPath> {
 protected:
  // The skip returns at once, so the tables stay null, and googletest then does not run the test
  // body.
  void SetUp() override {
    if (!simdPathSupported(GetParam())) GTEST_SKIP() << "this processor lacks the path";
    tables = std::make_unique<ChannelTransformTables>();
    initChannelTransformTables(*tables, GetParam());
    initWindow(window);
  }
  const ChannelKernels& kernels() const { return channelKernels(GetParam()); }
  int lanes() const { return lanesOf(GetParam()); }

  std::unique_ptr<ChannelTransformTables> tables;
  ChannelTransformWork work;
  SlotSpectrum bins;
  Window window;
};

TEST_P(ChannelTransform, SlotsHoldEveryBinOnce) {
  std::vector<int> seen(kBinCount, 0);
  for (int slot = 0; slot < kBinCount; ++slot) {
    const int bin = binOfSlot(lanes(), slot);
    ASSERT_GE(bin, 0);
    ASSERT_LT(bin, kBinCount);
    ++seen[bin];
    EXPECT_EQ(slotOfBin(lanes(), bin), slot);
  }
  // kBinCount slots were counted into kBinCount bins, so a duplicate would leave some other bin at
  // 0; all ones means the mapping is a permutation.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kBinCount);
}

TEST_P(ChannelTransform, AnalyseGivesTheReferenceBins) {
  std::mt19937_64 random(11);
  for (Signal kind : kSignals) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::vector<double> samples = makeSignal(kind, random);
    // The kernel takes its block as four separate runs of 256 samples; here they are adjacent
    // quarters of one signal.
    const double* hops[4] = {&samples[0], &samples[256], &samples[512], &samples[768]};
    kernels().analyse(*tables, window.w, hops, work, bins);
    std::vector<Complex> spectrum(kFftSize);
    for (int n = 0; n < kFftSize; ++n) spectrum[n] = Complex{window.w[n] * samples[n], 0.0};
    transformReference(spectrum.data(), Direction::kForward);
    // The input is real, so the bins above the Nyquist bin only mirror these as conjugates and
    // need no check.
    for (int slot = 0; slot < kBinCount; ++slot) {
      const int bin = binOfSlot(lanes(), slot);
      EXPECT_SAME_BITS(bins.re[slot], spectrum[bin].re, "bin " << bin);
      EXPECT_SAME_BITS(bins.im[slot], spectrum[bin].im, "bin " << bin);
    }
  }
}

// The inverse of a conjugate-symmetric spectrum built as the reference step
// builds it (bins 1..511 mirrored as conjugates), added into an accumulator
// that already holds something.
TEST_P(ChannelTransform, SynthesiseAddsTheReferenceInverse) {
  std::mt19937_64 random(12);
  for (Signal kind : kSignals) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::vector<double> re = makeSignal(kind, random), im = makeSignal(kind, random);
    const std::vector<double> before = makeSignal(Signal::kNoise, random);
    std::vector<Complex> spectrum(kFftSize);
    for (int bin = 0; bin <= kNyquistBin; ++bin) {
      spectrum[bin] = Complex{re[bin], im[bin]};
      // Bin 1 also fills 1023, for example. Bins 0 and 512 are their own mirrors: writing 512
      // again would flip the sign of its imaginary part.
      if (bin != 0 && bin != kNyquistBin) spectrum[kFftSize - bin] = Complex{re[bin], -im[bin]};
      bins.re[slotOfBin(lanes(), bin)] = re[bin];
      bins.im[slotOfBin(lanes(), bin)] = im[bin];
    }
    transformReference(spectrum.data(), Direction::kInverse);
    std::vector<double> overlap = before;
    double* hops[4] = {&overlap[0], &overlap[256], &overlap[512], &overlap[768]};
    kernels().synthesise(*tables, bins, window.w, window.windowNorm, work, hops);
    for (int n = 0; n < kFftSize; ++n) {
      // The grouping matters: the window product is rounded before the division, and another order
      // could change the last bit.
      const double expected = before[n] + ((spectrum[n].re * 0x1p-10) * window.w[n]) / window.windowNorm;
      EXPECT_SAME_BITS(overlap[n], expected, "sample " << n);
    }
  }
}

// The gain rule on all bins at once gives the per-bin rule's bits, both the
// attenuated bins and the state it leaves, over blocks that drive the gains
// to the floor, the ceiling and 1.
TEST_P(ChannelTransform, ApplyGainsMatchesThePerBinRule) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(-50.0, 50.0);
  for (double strength : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(strength);
    const RunParameters parameters = makeRunParameters(strength, 16000);
    // Both states start alike, but perBin is indexed by bin and allBins by slot.
    SuppressionState perBin{}, allBins{};
    initSuppressionState(perBin, parameters);
    initSuppressionState(allBins, parameters);
    std::vector<double> re(kBinCount), im(kBinCount);
    for (uint32_t block = 0; block < 40; ++block) {
      // Blocks 0, 1, 7 and 8 are silent, 5 and 10 are loud, and 2 is ordinary. The silence test
      // comes first, so block 15 is silent although it is a multiple of 5.
      const double level = (block % 7 < 2) ? 0.0 : ((block % 5 == 0) ? 100.0 : 1.0);
      for (int bin = 0; bin < kBinCount; ++bin) {
        re[bin] = value(random) * level;
        im[bin] = value(random) * level;
        bins.re[slotOfBin(lanes(), bin)] = re[bin];
        bins.im[slotOfBin(lanes(), bin)] = im[bin];
      }
      // The kernel overwrites bins with the attenuated values; re and im keep the inputs for the
      // per-bin rule.
      kernels().applyGains(allBins, parameters, block, bins);
      for (int bin = 0; bin < kBinCount; ++bin) {
        const double gain = binGain(perBin, parameters, block, bin, re[bin], im[bin]);
        const int slot = slotOfBin(lanes(), bin);
        EXPECT_SAME_BITS(bins.re[slot], re[bin] * gain, "block " << block << " bin " << bin);
        EXPECT_SAME_BITS(bins.im[slot], im[bin] * gain, "block " << block << " bin " << bin);
        EXPECT_SAME_BITS(allBins.smoothedPower[slot], perBin.smoothedPower[bin], "bin " << bin);
      }
      // Both histories advance once per block, after the comparison, so the two states enter the
      // next block in step.
      advanceHistory(perBin, parameters);
      advanceHistory(allBins, parameters);
    }
  }
}

std::string pathName(const testing::TestParamInfo<SimdPath>& path) {
  // Indexed by the enumerator's value, so the order here must follow SimdPath, and a new path
  // needs a name too.
  const char* names[] = {"Sse2", "Avx2", "Avx512"};
  return names[static_cast<int>(path.param)];
}

// The suffix from pathName gives names such as Paths/ChannelTransform.SlotsHoldEveryBinOnce/Avx2.
INSTANTIATE_TEST_SUITE_P(Paths, ChannelTransform,
                         testing::Values(SimdPath::kSse2, SimdPath::kAvx2, SimdPath::kAvx512),
                         pathName);

}  // namespace
}  // namespace roomstrip
