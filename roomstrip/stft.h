// STFT engine: the block step that analyses one channel with a 1024-sample
// periodic Hann window at a hop of 256 (75 % overlap), asks the suppression
// rule for the gain of bins 0..512, rebuilds the conjugate-symmetric half,
// and resynthesises by windowed overlap-add with the same window.
//
// Each step takes a channel's 256 newest samples and returns the 256 output
// samples just completed: result k of the block starting at frame p belongs
// to input frame p - 768 + k. With every gain 1 the output is the input,
// 768 samples late, up to rounding.
#pragma once

#include <cstdint>

#include "fft.h"
#include "pair_transform.h"
#include "suppression.h"

namespace roomstrip {

inline constexpr int kHop = 256;                  // samples per block and per analysis step
inline constexpr int kLagSamples = kFftSize - kHop;  // 768: output lags input by this much

struct Window {
  double w[kFftSize];
  double windowNorm;  // sum of w[n]^2 divided by the hop: 1.5 up to rounding
};

void initWindow(Window& window);

struct ChannelState {
  double analysis[kFftSize];  // last 1024 input samples, oldest first
  double overlap[kFftSize];   // overlap-add accumulator aligned with `analysis`
  SuppressionState suppression;
};

// Zeroed buffers and a zeroed history sized for `parameters`.
void initChannelState(ChannelState& state, const RunParameters& parameters);

enum class Engine {
  kReference,  // the plain step on one interleaved complex work buffer
  kFast,       // split layout and SIMD lanes; bit-identical to kReference
};

// Owns the work buffers shared by all channels (allocated once, with the
// engine); channels are stepped one after the other.
class StftEngine {
 public:
  StftEngine(const Window& window, const RunParameters& parameters, Engine engine);

  void blockStep(ChannelState& state, uint32_t blockIndex, const double* newSamples,
                 double* results);

  // Two channels in one call, with the results of two blockStep calls; the
  // fast engine runs the channels side by side in SIMD lanes.
  void blockStepPair(ChannelState& first, ChannelState& second, uint32_t blockIndex,
                     const double* newFirst, const double* newSecond, double* resultsFirst,
                     double* resultsSecond);

 private:
  void referenceBlockStep(ChannelState& state, uint32_t blockIndex, const double* newSamples,
                          double* results);
  void fastBlockStep(ChannelState& state, uint32_t blockIndex, const double* newSamples,
                     double* results);

  void fastBlockStepPair(ChannelState* states[kPairLanes], uint32_t blockIndex,
                         const double* newSamples[kPairLanes], double* results[kPairLanes]);

  const Window& window_;
  const RunParameters& parameters_;
  const Engine engine_;

  Complex spectrum_[kFftSize];  // the reference's work buffer

  FastTransform transform_;
  int bitReversed_[kFftSize];
  alignas(64) double forwardRe_[kFftSize];
  alignas(64) double forwardIm_[kFftSize];
  alignas(64) double inverseRe_[kFftSize];
  alignas(64) double inverseIm_[kFftSize];
  alignas(64) double gains_[kBinCount];

  // The pair step's buffers: lane-major transforms (value n of lane c at
  // 2n + c) and each lane's bins 0..512 laid out for the gain rule.
  PairTransform pairTransform_{transform_};
  alignas(64) double pairForwardRe_[kPairLanes * kFftSize];
  alignas(64) double pairForwardIm_[kPairLanes * kFftSize];
  alignas(64) double pairInverseRe_[kPairLanes * kFftSize];
  alignas(64) double pairInverseIm_[kPairLanes * kFftSize];
  alignas(64) double laneBinRe_[kPairLanes][kBinCount];
  alignas(64) double laneBinIm_[kPairLanes][kBinCount];
  alignas(64) double laneGains_[kPairLanes][kBinCount];
};

}  // namespace roomstrip
