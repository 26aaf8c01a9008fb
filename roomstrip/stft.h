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
#include <memory>

#include "frame_sizes.h"
#include "suppression.h"

namespace roomstrip {

struct Window {
  alignas(64) double w[kFftSize];
  double windowNorm;  // sum of w[n]^2 divided by the hop: 1.5 up to rounding
};

void initWindow(Window& window);

// A channel's frame as four hops of 256 samples: hop q of the frame (time
// order) sits at ring quarter (firstHop + q) mod 4, so a block step moves
// no samples: the oldest quarter takes the new hop.
struct ChannelState {
  alignas(64) double analysis[kFftSize];  // the last 1024 input samples
  alignas(64) double overlap[kFftSize];   // overlap-add accumulator aligned with `analysis`
  int32_t firstHop;                       // ring quarter of the frame's oldest hop
  SuppressionState suppression;
};

inline constexpr int kHopsPerFrame = kFftSize / kHop;

// The frame's hops in time order, in both rings.
struct FrameHops {
  const double* analysis[kHopsPerFrame];
  double* overlap[kHopsPerFrame];
};

// Zeroed buffers and a zeroed history sized for `parameters`.
void initChannelState(ChannelState& state, const RunParameters& parameters);

// How a step computes. All engines give the same bits.
enum class Engine {
  kReference,  // the plain step on one interleaved complex work buffer
  kSse2,       // one transform's butterflies 2, 4 or 8 to a vector
  kAvx2,
  kAvx512,
};

// The fastest engine this processor runs, and whether it runs `engine`.
Engine fastestEngine();
bool engineSupported(Engine engine);

// Owns the work buffers shared by all channels (allocated once, with the
// engine); channels are stepped one after the other. A channel's state must
// stay with the engine kind it started with (the SIMD engines keep the gain
// rule's per-bin state in their own bin order).
class StftEngine {
 public:
  // `window` and `parameters` must outlive the engine; `engine` must be
  // supported.
  static std::unique_ptr<StftEngine> create(const Window& window, const RunParameters& parameters,
                                            Engine engine);
  virtual ~StftEngine() = default;
  StftEngine(const StftEngine&) = delete;
  StftEngine& operator=(const StftEngine&) = delete;

  void blockStep(ChannelState& state, uint32_t blockIndex, const double* newSamples,
                 double* results);

 protected:
  StftEngine(const Window& window, const RunParameters& parameters)
      : window_(window), parameters_(parameters) {}

  // The step's three phases, in this order: the forward transform of the
  // windowed frame; the gain rule on bins 0..512, each bin multiplied by its
  // gain; the inverse transform of the attenuated spectrum added into the
  // overlap accumulator.
  virtual void analyse(const FrameHops& frame) = 0;
  virtual void applyGains(ChannelState& state, uint32_t blockIndex) = 0;
  virtual void synthesise(const FrameHops& frame) = 0;

  const Window& window_;
  const RunParameters& parameters_;
};

}  // namespace roomstrip
