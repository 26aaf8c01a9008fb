#include "stft.h"

#include <cmath>
#include <cstring>

#include "channel_transform.h"
#include "reference_transform.h"

namespace roomstrip {

namespace {

constexpr double kInverseScale = 0x1p-10;  // 1 / kFftSize

// The plain step on one interleaved complex work buffer: the definition of
// the filter's output.
class ReferenceEngine final : public StftEngine {
 public:
  ReferenceEngine(const Window& window, const RunParameters& parameters)
      : StftEngine(window, parameters) {}

 private:
  void analyse(const FrameHops& frame) override {
    const double* w = window_.w;
    for (int n = 0; n < kFftSize; ++n)
      spectrum_[n] = Complex{w[n] * frame.analysis[n / kHop][n % kHop], 0.0};
    transformReference(spectrum_, Direction::kForward);
  }

  void applyGains(ChannelState& state, uint32_t blockIndex) override {
    // Bins are asked in ascending order. Bins above 512 are rebuilt as
    // conjugates of the attenuated lower half; bins 0 and 512 keep their own
    // (scaled) imaginary parts.
    for (int v = 0; v <= kNyquistBin; ++v) {
      const double gain =
          binGain(state.suppression, parameters_, blockIndex, v, spectrum_[v].re, spectrum_[v].im);
      spectrum_[v].re = spectrum_[v].re * gain;
      spectrum_[v].im = spectrum_[v].im * gain;
      if (v != 0 && v != kNyquistBin) {
        spectrum_[kFftSize - v] = Complex{spectrum_[v].re, -spectrum_[v].im};
      }
    }
    advanceHistory(state.suppression, parameters_);
  }

  void synthesise(const FrameHops& frame) override {
    const double* w = window_.w;
    transformReference(spectrum_, Direction::kInverse);
    for (int n = 0; n < kFftSize; ++n) {
      spectrum_[n].re = spectrum_[n].re * kInverseScale;
      spectrum_[n].im = spectrum_[n].im * kInverseScale;
    }
    // Product first, then the division, then the sum: fixed for bit-exactness.
    for (int n = 0; n < kFftSize; ++n) {
      double& accumulated = frame.overlap[n / kHop][n % kHop];
      accumulated = accumulated + (spectrum_[n].re * w[n]) / window_.windowNorm;
    }
  }

  Complex spectrum_[kFftSize];
};

// The same arithmetic on each value in SIMD lanes (see channel_transform.h),
// rearranged only where no result depends on it: the bit-reversal moves are
// folded into the transforms' first reads, real and imaginary parts live in
// separate arrays, and the arithmetic of results nobody reads (forward bins
// above 512, imaginary parts of the inverse) is skipped.
class SimdEngine final : public StftEngine {
 public:
  SimdEngine(const Window& window, const RunParameters& parameters, SimdPath path)
      : StftEngine(window, parameters), kernels_(channelKernels(path)) {
    initChannelTransformTables(tables_, path);
  }

 private:
  void analyse(const FrameHops& frame) override {
    kernels_.analyse(tables_, window_.w, frame.analysis, work_, bins_);
  }

  void applyGains(ChannelState& state, uint32_t blockIndex) override {
    // Every bin of 0..512 once (in the kernel's bin order), then the next
    // history row; the mirrored upper half is read from these bins by the
    // inverse transform.
    kernels_.applyGains(state.suppression, parameters_, blockIndex, bins_);
    advanceHistory(state.suppression, parameters_);
  }

  void synthesise(const FrameHops& frame) override {
    // Scale, window, divide by the norm, add: in that order for every sample.
    kernels_.synthesise(tables_, bins_, window_.w, window_.windowNorm, work_, frame.overlap);
  }

  const ChannelKernels& kernels_;
  ChannelTransformTables tables_;
  ChannelTransformWork work_;
  SlotSpectrum bins_;
};

SimdPath simdPathOf(Engine engine) {
  switch (engine) {
    case Engine::kAvx512:
      return SimdPath::kAvx512;
    case Engine::kAvx2:
      return SimdPath::kAvx2;
    default:
      return SimdPath::kSse2;
  }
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
  state.firstHop = 0;
  initSuppressionState(state.suppression, parameters);
}

bool engineSupported(Engine engine) {
  return engine == Engine::kReference || simdPathSupported(simdPathOf(engine));
}

Engine fastestEngine() {
  switch (widestSimdPath()) {
    case SimdPath::kAvx512:
      return Engine::kAvx512;
    case SimdPath::kAvx2:
      return Engine::kAvx2;
    case SimdPath::kSse2:
      break;
  }
  return Engine::kSse2;
}

std::unique_ptr<StftEngine> StftEngine::create(const Window& window,
                                               const RunParameters& parameters, Engine engine) {
  if (engine == Engine::kReference) return std::make_unique<ReferenceEngine>(window, parameters);
  return std::make_unique<SimdEngine>(window, parameters, simdPathOf(engine));
}

void StftEngine::blockStep(ChannelState& state, uint32_t blockIndex, const double* newSamples,
                           double* results) {
  // The oldest hop leaves the frame and its quarter takes the new samples,
  // as the frame's last hop. (Its quarter of the accumulator was completed
  // and cleared by the previous step.)
  const int32_t freed = state.firstHop;
  std::memcpy(state.analysis + kHop * freed, newSamples, sizeof(double) * kHop);
  state.firstHop = (freed + 1) % kHopsPerFrame;
  FrameHops frame;
  for (int q = 0; q < kHopsPerFrame; ++q) {
    const int quarter = (state.firstHop + q) % kHopsPerFrame;
    frame.analysis[q] = state.analysis + kHop * quarter;
    frame.overlap[q] = state.overlap + kHop * quarter;
  }

  analyse(frame);
  applyGains(state, blockIndex);
  synthesise(frame);

  // The first hop of the accumulator is complete: no later frame reaches it.
  std::memcpy(results, frame.overlap[0], sizeof(double) * kHop);
  std::memset(frame.overlap[0], 0, sizeof(double) * kHop);
}

}  // namespace roomstrip
