// Late-reverberation suppression: the gain rule applied to bins 0..512 of
// every channel in every block.
//
// The late reverberation in a bin is taken to be the bin's own smoothed power
// about 50 ms (`delayBlocks` blocks) earlier, decayed at the rate of a room
// whose reverberation time grows with strength; that share of the power is
// removed by spectral subtraction held between `gainFloor` and 1.
//
// Every operation below is written in a fixed order on purpose: the output
// must be the same bits on every machine, so do not reorder sums or products.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "frame_sizes.h"

namespace roomstrip {

// The weight of the new power is the double that 1 - 0.8 gives
// (0.19999999999999996), not the double nearest 0.2.
inline constexpr double kPreviousPowerWeight = 0.8;
inline constexpr double kNewPowerWeight = 1.0 - kPreviousPowerWeight;
// Keeps the division finite for a silent bin.
inline constexpr double kPowerGuard = 1e-20;

struct RunParameters {
  double t60Seconds;
  double gainFloor;     // lowest power gain
  int32_t delayBlocks;  // 1..75; rows of every channel's history
  double decay;         // energy factor over delayBlocks blocks
  bool suppressionOn;   // strength > 0 (false for -0 too)
};

// Derived once at start-up from validated strength (0..1) and rate (Hz).
RunParameters makeRunParameters(double strength, int32_t rateHz);

// History rows start on 64-byte boundaries, for whole-vector loads: 513
// values and 7 unused.
inline constexpr int kHistoryRowStride = kBinCount + 7;

struct AlignedDoublesDelete {
  void operator()(double* values) const { ::operator delete[](values, std::align_val_t{64}); }
};

// The suppression members of a channel's state.
struct SuppressionState {
  alignas(64) double smoothedPower[kBinCount];
  // delayBlocks rows of kHistoryRowStride doubles: the ring of past smoothed
  // spectra.
  std::unique_ptr<double[], AlignedDoublesDelete> history;
  int32_t historyIndex;  // row read and then overwritten in the current block

  double* historyRow() { return &history[static_cast<size_t>(historyIndex) * kHistoryRowStride]; }
};

// Zeroed state with a zeroed history sized for `parameters`.
void initSuppressionState(SuppressionState& state, const RunParameters& parameters);

// Amplitude gain of bin `bin` (0..512, asked once per block) whose value
// after the forward transform is re + i*im; updates the bin's smoothed power
// and history element. The SIMD kernels run the same arithmetic on several
// bins at once and keep the bins' state in their own order.
double binGain(SuppressionState& state, const RunParameters& parameters, uint32_t blockIndex,
               int bin, double re, double im);

// Called once per block after bin 512: moves to the next history row.
void advanceHistory(SuppressionState& state, const RunParameters& parameters);

}  // namespace roomstrip
