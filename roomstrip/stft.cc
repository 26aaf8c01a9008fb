#include "stft.h"

#include <cmath>
#include <cstring>

namespace roomstrip {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kInverseScale = 0x1p-10;  // 1 / kFftSize
constexpr int kNyquistBin = kFftSize / 2;

// Both buffers move by one hop: an overlapping move of the newer 768 values.
void shiftByHop(double* buffer) {
  std::memmove(buffer, buffer + kHop, sizeof(double) * kLagSamples);
}

}  // namespace

void initWindow(Window& window) {
  double sumOfSquares = 0.0;
  for (int n = 0; n < kFftSize; ++n) {
    const double angle = (n * kTwoPi) * 0x1p-10;
    window.w[n] = std::cos(angle) * -0.5 + 0.5;
  }
  for (int n = 0; n < kFftSize; ++n) sumOfSquares = sumOfSquares + window.w[n] * window.w[n];
  window.windowNorm = sumOfSquares * 0x1p-8;
}

void initChannelState(ChannelState& state, const RunParameters& parameters) {
  std::memset(state.analysis, 0, sizeof state.analysis);
  std::memset(state.overlap, 0, sizeof state.overlap);
  initSuppressionState(state.suppression, parameters);
}

StftEngine::StftEngine(const Window& window, const RunParameters& parameters, Engine engine)
    : window_(window), parameters_(parameters), engine_(engine) {
  bitReversalTable(bitReversed_);
}

void StftEngine::blockStep(ChannelState& state, uint32_t blockIndex, const double* newSamples,
                           double* results) {
  if (engine_ == Engine::kReference) {
    referenceBlockStep(state, blockIndex, newSamples, results);
  } else {
    fastBlockStep(state, blockIndex, newSamples, results);
  }
}

void StftEngine::referenceBlockStep(ChannelState& state, uint32_t blockIndex,
                                    const double* newSamples, double* results) {
  const double* w = window_.w;
  Complex* spectrum = spectrum_;

  shiftByHop(state.analysis);
  std::memcpy(state.analysis + kLagSamples, newSamples, sizeof(double) * kHop);

  for (int n = 0; n < kFftSize; ++n) spectrum[n] = Complex{w[n] * state.analysis[n], 0.0};
  transformReference(spectrum, Direction::kForward);

  // Bins above 512 are rebuilt as conjugates of the attenuated lower half;
  // bins 0 and 512 keep their own (scaled) imaginary parts.
  for (int v = 0; v <= kNyquistBin; ++v) {
    const double gain =
        binGain(state.suppression, parameters_, blockIndex, v, spectrum[v].re, spectrum[v].im);
    spectrum[v].re = spectrum[v].re * gain;
    spectrum[v].im = spectrum[v].im * gain;
    if (v != 0 && v != kNyquistBin) {
      spectrum[kFftSize - v] = Complex{spectrum[v].re, -spectrum[v].im};
    }
  }
  advanceHistory(state.suppression, parameters_);

  transformReference(spectrum, Direction::kInverse);
  for (int n = 0; n < kFftSize; ++n) {
    spectrum[n].re = spectrum[n].re * kInverseScale;
    spectrum[n].im = spectrum[n].im * kInverseScale;
  }

  // Product first, then the division, then the sum: fixed for bit-exactness.
  for (int n = 0; n < kFftSize; ++n)
    state.overlap[n] = state.overlap[n] + (spectrum[n].re * w[n]) / window_.windowNorm;

  std::memcpy(results, state.overlap, sizeof(double) * kHop);
  shiftByHop(state.overlap);
  std::memset(state.overlap + kLagSamples, 0, sizeof(double) * kHop);
}

// The same arithmetic as referenceBlockStep on each value, rearranged only
// where no result depends on it: the bit-reversal moves are folded into the
// writes that fill the transform's input, real and imaginary parts live in
// separate arrays, and the arithmetic of results nobody reads (forward bins
// above 512, imaginary parts of the inverse) is skipped.
void StftEngine::fastBlockStep(ChannelState& state, uint32_t blockIndex, const double* newSamples,
                               double* results) {
  const double* w = window_.w;

  shiftByHop(state.analysis);
  std::memcpy(state.analysis + kLagSamples, newSamples, sizeof(double) * kHop);

  for (int n = 0; n < kFftSize; ++n) forwardRe_[bitReversed_[n]] = w[n] * state.analysis[n];
  std::memset(forwardIm_, 0, sizeof forwardIm_);
  transform_.runStages(forwardRe_, forwardIm_, Direction::kForward, Outputs::kLowerHalf);

  binGains(state.suppression, parameters_, blockIndex, forwardRe_, forwardIm_, gains_);
  advanceHistory(state.suppression, parameters_);

  for (int v = 0; v <= kNyquistBin; ++v) {
    const double re = forwardRe_[v] * gains_[v];
    const double im = forwardIm_[v] * gains_[v];
    inverseRe_[bitReversed_[v]] = re;
    inverseIm_[bitReversed_[v]] = im;
    if (v != 0 && v != kNyquistBin) {
      inverseRe_[bitReversed_[kFftSize - v]] = re;
      inverseIm_[bitReversed_[kFftSize - v]] = -im;
    }
  }
  transform_.runStages(inverseRe_, inverseIm_, Direction::kInverse, Outputs::kRealParts);

  const double windowNorm = window_.windowNorm;
  double* overlap = state.overlap;
  for (int n = 0; n < kFftSize; ++n)
    overlap[n] = overlap[n] + ((inverseRe_[n] * kInverseScale) * w[n]) / windowNorm;

  std::memcpy(results, overlap, sizeof(double) * kHop);
  shiftByHop(overlap);
  std::memset(overlap + kLagSamples, 0, sizeof(double) * kHop);
}

void StftEngine::blockStepPair(ChannelState& first, ChannelState& second, uint32_t blockIndex,
                               const double* newFirst, const double* newSecond,
                               double* resultsFirst, double* resultsSecond) {
  if (engine_ == Engine::kReference) {
    referenceBlockStep(first, blockIndex, newFirst, resultsFirst);
    referenceBlockStep(second, blockIndex, newSecond, resultsSecond);
    return;
  }
  ChannelState* states[kPairLanes] = {&first, &second};
  const double* newSamples[kPairLanes] = {newFirst, newSecond};
  double* results[kPairLanes] = {resultsFirst, resultsSecond};
  fastBlockStepPair(states, blockIndex, newSamples, results);
}

// fastBlockStep for two channels side by side: each lane sees exactly the
// arithmetic of its own channel's step. Each channel keeps its own state;
// its samples are interleaved into the lanes on the way in and taken out
// again for the gain rule and the overlap-add.
void StftEngine::fastBlockStepPair(ChannelState* states[kPairLanes], uint32_t blockIndex,
                                   const double* newSamples[kPairLanes],
                                   double* results[kPairLanes]) {
  const double* w = window_.w;
  for (int lane = 0; lane < kPairLanes; ++lane) {
    shiftByHop(states[lane]->analysis);
    std::memcpy(states[lane]->analysis + kLagSamples, newSamples[lane], sizeof(double) * kHop);
  }

  pairTransform_.forwardWindowed(w, states[0]->analysis, states[1]->analysis, pairForwardRe_,
                                 pairForwardIm_);

  for (int lane = 0; lane < kPairLanes; ++lane) {
    for (int v = 0; v <= kNyquistBin; ++v) {
      laneBinRe_[lane][v] = pairForwardRe_[kPairLanes * v + lane];
      laneBinIm_[lane][v] = pairForwardIm_[kPairLanes * v + lane];
    }
    SuppressionState& suppression = states[lane]->suppression;
    binGains(suppression, parameters_, blockIndex, laneBinRe_[lane], laneBinIm_[lane],
             laneGains_[lane]);
    advanceHistory(suppression, parameters_);
  }

  // The inverse transform's input in bit-reversed order: bins 0..512 times
  // their gains, bins above 512 the conjugates of attenuated bins 511..1
  // (a mirrored bin is multiplied again, by the same operation on the same
  // operands, so both copies carry the same bits).
  //
  // Positions rev(v) .. rev(v) + 3 of the bit-reversed order hold bins v,
  // v + 512, v + 256 and v + 768 (v below 256), so the bins are read in four
  // sequential runs rather than in jumps of 512 that evict their own lines.
  auto attenuated = [&](int bin, double* re, double* im) {
    const Pair gain{laneGains_[0][bin], laneGains_[1][bin]};
    storePair(re, loadPair(pairForwardRe_ + kPairLanes * bin) * gain);
    storePair(im, loadPair(pairForwardIm_ + kPairLanes * bin) * gain);
  };
  auto conjugateOfAttenuated = [&](int bin, double* re, double* im) {
    const int mirror = kFftSize - bin;
    const Pair gain{laneGains_[0][mirror], laneGains_[1][mirror]};
    storePair(re, loadPair(pairForwardRe_ + kPairLanes * mirror) * gain);
    storePair(im, -(loadPair(pairForwardIm_ + kPairLanes * mirror) * gain));
  };
  constexpr int kQuarter = kFftSize / 4;
  for (int v = 0; v < kQuarter; ++v) {
    double* re = pairInverseRe_ + kPairLanes * bitReversed_[v];
    double* im = pairInverseIm_ + kPairLanes * bitReversed_[v];
    attenuated(v, re, im);
    if (v == 0) {
      attenuated(kNyquistBin, re + kPairLanes, im + kPairLanes);
    } else {
      conjugateOfAttenuated(v + 2 * kQuarter, re + kPairLanes, im + kPairLanes);
    }
    attenuated(v + kQuarter, re + 2 * kPairLanes, im + 2 * kPairLanes);
    conjugateOfAttenuated(v + 3 * kQuarter, re + 3 * kPairLanes, im + 3 * kPairLanes);
  }
  pairTransform_.inverseRealParts(pairInverseRe_, pairInverseIm_);

  // Both lanes' contributions at once: product, division, then the sum.
  const Pair windowNorm = Pair{window_.windowNorm, window_.windowNorm};
  const Pair inverseScale = Pair{kInverseScale, kInverseScale};
  double* overlap0 = states[0]->overlap;
  double* overlap1 = states[1]->overlap;
  for (int n = 0; n < kFftSize; ++n) {
    const Pair contribution =
        ((loadPair(pairInverseRe_ + kPairLanes * n) * inverseScale) * Pair{w[n], w[n]}) / windowNorm;
    overlap0[n] = overlap0[n] + contribution[0];
    overlap1[n] = overlap1[n] + contribution[1];
  }
  for (int lane = 0; lane < kPairLanes; ++lane) {
    double* overlap = states[lane]->overlap;
    std::memcpy(results[lane], overlap, sizeof(double) * kHop);
    shiftByHop(overlap);
    std::memset(overlap + kLagSamples, 0, sizeof(double) * kHop);
  }
}

}  // namespace roomstrip
