#include "suppression.h"

#include <cmath>
#include <cstring>

namespace roomstrip {

namespace {

// ln 1000 as 3 * ln 10 evaluates in double precision.
constexpr double kLn1000 = 6.907755278982138;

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
  const size_t historyBytes = sizeof(double) * parameters.delayBlocks * kHistoryRowStride;
  state.history.reset(static_cast<double*>(::operator new[](historyBytes, std::align_val_t{64})));
  std::memset(state.history.get(), 0, historyBytes);
  state.historyIndex = 0;
}

double binGain(SuppressionState& state, const RunParameters& parameters, uint32_t blockIndex,
               int bin, double re, double im) {
  double power = re * re + im * im;
  if (blockIndex != 0) power = power * kNewPowerWeight + state.smoothedPower[bin] * kPreviousPowerWeight;
  state.smoothedPower[bin] = power;

  double* historyElement = state.historyRow() + bin;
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

void advanceHistory(SuppressionState& state, const RunParameters& parameters) {
  state.historyIndex = (state.historyIndex + 1) % parameters.delayBlocks;
}

}  // namespace roomstrip
