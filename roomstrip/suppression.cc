#include "suppression.h"

#include <cmath>
#include <cstring>

namespace roomstrip {

namespace {

// ln 1000 as 3 * ln 10 evaluates in double precision.
constexpr double kLn1000 = 6.907755278982138;
constexpr int kHop = 256;
// The weight of the new power is the double that 1 - 0.8 gives
// (0.19999999999999996), not the double nearest 0.2.
constexpr double kPreviousWeight = 0.8;
constexpr double kNewWeight = 1.0 - kPreviousWeight;
// Keeps the division finite for a silent bin.
constexpr double kPowerGuard = 1e-20;

}  // namespace

RunParameters makeRunParameters(double strength, int32_t rateHz) {
  const double rate = static_cast<double>(rateHz);
  RunParameters parameters;
  parameters.t60Seconds = 0.6 * strength + 0.3;
  // The runtime's base-10 exponential (a GNU extension of the maths library).
  parameters.gainFloor = exp10((12.0 * strength + 6.0) / -20.0);
  const long rounded = std::lround((0.05 * rate) * 0x1p-8);  // halves away from zero
  parameters.delayBlocks = rounded >= 2 ? static_cast<int32_t>(rounded) : 1;
  parameters.decay =
      std::exp(((parameters.delayBlocks * ((kLn1000 / parameters.t60Seconds) * -2.0)) * kHop) /
               rate);
  parameters.suppressionOn = strength > 0.0;
  return parameters;
}

void initSuppressionState(SuppressionState& state, const RunParameters& parameters) {
  std::memset(state.smoothedPower, 0, sizeof state.smoothedPower);
  const size_t historySize = static_cast<size_t>(parameters.delayBlocks) * kBinCount;
  state.history = std::make_unique<double[]>(historySize);  // value-initialised: zeros
  state.historyIndex = 0;
}

double binGain(SuppressionState& state, const RunParameters& parameters, uint32_t blockIndex,
               int bin, double re, double im) {
  double power = re * re + im * im;
  if (blockIndex != 0) power = power * kNewWeight + state.smoothedPower[bin] * kPreviousWeight;
  state.smoothedPower[bin] = power;

  double* historyElement = &state.history[static_cast<size_t>(state.historyIndex) * kBinCount + bin];
  double lateEstimate = 0.0;
  if (blockIndex >= static_cast<uint32_t>(parameters.delayBlocks))
    lateEstimate = *historyElement * parameters.decay;

  double gain = 1.0;
  if (parameters.suppressionOn) gain = 1.0 - lateEstimate / (power + kPowerGuard);
  // Comparisons in this direction leave a NaN gain NaN.
  if (parameters.gainFloor > gain) gain = parameters.gainFloor;
  if (1.0 < gain) gain = 1.0;

  *historyElement = power;  // after the read above: the row holds the older spectrum
  return std::sqrt(gain);
}

void binGains(SuppressionState& state, const RunParameters& parameters, uint32_t blockIndex,
              const double* re, const double* im, double* gains) {
  double* historyRow = &state.history[static_cast<size_t>(state.historyIndex) * kBinCount];
  double* smoothed = state.smoothedPower;
  const bool smoothing = blockIndex != 0;
  const bool estimating = blockIndex >= static_cast<uint32_t>(parameters.delayBlocks);
  const double decay = parameters.decay;
  const double gainFloor = parameters.gainFloor;

  // Straight-line loops over independent bins so the compiler can run them in
  // SIMD lanes; each lane performs exactly the scalar operations of binGain.
  if (smoothing) {
    for (int v = 0; v < kBinCount; ++v) {
      const double power = re[v] * re[v] + im[v] * im[v];
      smoothed[v] = power * kNewWeight + smoothed[v] * kPreviousWeight;
    }
  } else {
    for (int v = 0; v < kBinCount; ++v) smoothed[v] = re[v] * re[v] + im[v] * im[v];
  }

  if (!parameters.suppressionOn) {
    // sqrt(1) is 1 and the floor is below 1.
    for (int v = 0; v < kBinCount; ++v) gains[v] = 1.0;
  } else if (!estimating) {
    // A zero estimate gives 1 - 0/(A + guard); computed as written so that
    // the result stays identical to the per-bin rule for every input.
    for (int v = 0; v < kBinCount; ++v) {
      double gain = 1.0 - 0.0 / (smoothed[v] + kPowerGuard);
      gain = gainFloor > gain ? gainFloor : gain;
      gain = 1.0 < gain ? 1.0 : gain;
      gains[v] = std::sqrt(gain);
    }
  } else {
    for (int v = 0; v < kBinCount; ++v) {
      const double lateEstimate = historyRow[v] * decay;
      double gain = 1.0 - lateEstimate / (smoothed[v] + kPowerGuard);
      gain = gainFloor > gain ? gainFloor : gain;
      gain = 1.0 < gain ? 1.0 : gain;
      gains[v] = std::sqrt(gain);
    }
  }
  std::memcpy(historyRow, smoothed, sizeof(double) * kBinCount);
}

void advanceHistory(SuppressionState& state, const RunParameters& parameters) {
  state.historyIndex = (state.historyIndex + 1) % parameters.delayBlocks;
}

}  // namespace roomstrip
