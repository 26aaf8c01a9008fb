/*
 * Pins the scalar gain rule: first the constants derived from strength and rate, then binGain on
 * single bins. The fixture holds one state and one parameter set, and the tests either plant
 * powers in them to reach a chosen gain or run consecutive blocks, calling advanceHistory after
 * binGain as a real block would. Expected values are hand-worked numbers or the same arithmetic
 * repeated in the test.
 */
#include "suppression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

namespace roomstrip {
namespace {

TEST(RunParameters, DelayBlocksRoundsHalvesUp) {
  struct Case {
    int32_t rateHz;
    int32_t delayBlocks;
  };
  // The delay is 0.05 * rate / 256, rounded. 12800 Hz gives exactly 2.5 and must become 3, where
  // rounding halves to even would give 2.
  const Case cases[] = {{8000, 2},  {12800, 3}, {16000, 3},  {22050, 4},   {44100, 9},
                        {48000, 9}, {96000, 19}, {192000, 38}, {384000, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rateHz);
    EXPECT_EQ(makeRunParameters(0.5, c.rateHz).delayBlocks, c.delayBlocks);
  }
}

TEST(RunParameters, WorkedValues) {
  const RunParameters half = makeRunParameters(0.5, 48000);
  EXPECT_DOUBLE_EQ(half.t60Seconds, 0.6);
  EXPECT_NEAR(half.decay, 0.331131, 1e-6);
  // The exponent is -2 * ln 1000 * 9 * 256 / (0.6 * 48000), that is -13.8155 * 0.08.
  EXPECT_DOUBLE_EQ(half.decay, std::exp(-1.1052408446371422));
  EXPECT_NEAR(half.gainFloor, 0.251189, 1e-6);
  EXPECT_NEAR(std::sqrt(half.gainFloor), 0.501187, 1e-6);
  EXPECT_TRUE(half.suppressionOn);

  const RunParameters full = makeRunParameters(1.0, 44100);
  EXPECT_DOUBLE_EQ(full.t60Seconds, 0.9);
  EXPECT_EQ(full.delayBlocks, 9);
  EXPECT_NEAR(full.decay, 0.448436, 1e-6);
  EXPECT_NEAR(full.gainFloor, 0.125893, 1e-6);
  EXPECT_NEAR(std::sqrt(full.gainFloor), 0.354813, 1e-6);

  EXPECT_FALSE(makeRunParameters(0.0, 48000).suppressionOn);
  EXPECT_FALSE(makeRunParameters(-0.0, 48000).suppressionOn);
}

class BinGainTest : public ::testing::Test {
 protected:
  // Must run before the state is used, since the history is null until then; calling it again
  // starts from zeroed powers.
  void prepare(double strength, int32_t rateHz) {
    parameters = makeRunParameters(strength, rateHz);
    initSuppressionState(state, parameters);
  }
  double* historyRow() { return state.historyRow(); }

  RunParameters parameters{};
  SuppressionState state{};
};

// A bin whose smoothed power is `powerNow` and was `powerEarlier` delayBlocks
// blocks before.
TEST_F(BinGainTest, WorkedGains) {
  struct Case {
    const char* name;
    double strength;
    int32_t rateHz;
    double powerNow, powerEarlier, amplitudeGain;
  };
  // With decay 0.331131, "half power" gives 1 - 2 * 0.331131 = 0.337738, whose root is 0.581152.
  // "below floor" gives 1 - 4 * 0.331131, which is negative, so the root of the floor 0.251189 is
  // returned.
  const Case cases[] = {
      {"half power", 0.5, 48000, 1.0, 2.0, 0.581152},
      {"below floor", 0.5, 48000, 1.0, 4.0, 0.501187},
      {"steady tone", 0.5, 48000, 1.0, 1.0, 0.817844},
      {"steady tone, strength 1", 1.0, 44100, 1.0, 1.0, 0.742673},
      {"strength 0 never attenuates", 0.0, 48000, 1.0, 4.0, 1.0},
      {"strength -0 never attenuates", -0.0, 48000, 1.0, 4.0, 1.0},
  };
  const int bin = 17;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.strength, c.rateHz);
    historyRow()[bin] = c.powerEarlier;
    // Seeding the smoothed power with powerNow makes the 0.2/0.8 blend return powerNow again, so
    // the gain depends on the planted values alone.
    state.smoothedPower[bin] = c.powerNow;
    // The first block index at which the history row is used for the estimate.
    const uint32_t blockIndex = static_cast<uint32_t>(parameters.delayBlocks);
    const double gain = binGain(state, parameters, blockIndex, bin, std::sqrt(c.powerNow), 0.0);
    EXPECT_NEAR(gain, c.amplitudeGain, 1e-6);
    EXPECT_NEAR(historyRow()[bin], c.powerNow, 1e-15);  // the row now holds this block's power
  }
}

TEST_F(BinGainTest, SmoothingStartsRawThenWeighsPreviousByPointEight) {
  prepare(0.5, 48000);
  binGain(state, parameters, 0, 3, 3.0, 4.0);
  EXPECT_EQ(state.smoothedPower[3], 25.0);
  advanceHistory(state, parameters);
  binGain(state, parameters, 1, 3, 1.0, 0.0);
  // About 20.2. The new-power weight is spelled as the double 1 - 0.8 yields, because the
  // comparison is exact.
  EXPECT_EQ(state.smoothedPower[3], 1.0 * 0.19999999999999996 + 25.0 * 0.8);
}

// At 8000 Hz the estimate looks two blocks back: blocks 0 and 1 pass
// unchanged, block b >= 2 is judged against the power of block b - 2.
TEST_F(BinGainTest, EstimateReadsTheRowWrittenDelayBlocksEarlier) {
  prepare(1.0, 8000);
  ASSERT_EQ(parameters.delayBlocks, 2);
  const double magnitudes[] = {8.0, 1.0, 2.0, 0.5, 4.0, 4.0};
  std::vector<double> smoothed;
  for (uint32_t block = 0; block < 6; ++block) {
    SCOPED_TRACE(block);
    const double gain = binGain(state, parameters, block, 0, magnitudes[block], 0.0);
    smoothed.push_back(state.smoothedPower[0]);
    // With two rows the index runs 0, 1, 0, so block 2 reads what block 0 stored before
    // overwriting it.
    advanceHistory(state, parameters);
    if (block < 2) {
      EXPECT_EQ(gain, 1.0);
      continue;
    }
    // Same order of operations as binGain, which lets the result be compared for equality.
    double expected = 1.0 - (smoothed[block - 2] * parameters.decay) / (smoothed[block] + 1e-20);
    expected = std::min(1.0, std::max(parameters.gainFloor, expected));
    EXPECT_EQ(gain, std::sqrt(expected));
  }
}

}  // namespace
}  // namespace roomstrip
