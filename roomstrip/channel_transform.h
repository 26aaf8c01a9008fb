// One channel's frame step in SIMD lanes: the forward transform of the
// windowed frame, the gain rule on bins 0..512, and the inverse transform
// with the overlap-add, each with exactly the reference's bits.
//
// The butterflies of one transform run side by side, 2, 4 or 8 to a vector
// (SSE2, AVX2, AVX-512), on separate real and imaginary arrays. The first
// stages pair values that lie whole vectors apart; for the last stages of
// each transform the vectors of a group are transposed in registers, so no
// butterfly ever needs its two values in one vector. The bins leave the
// forward transform, and enter the inverse one, in a "slot" order of the
// kernel's own (see binOfSlot); the gain rule keeps its per-bin state in
// that order too.
#pragma once

#include <cstdint>

#include "frame_sizes.h"
#include "suppression.h"

namespace roomstrip {

enum class SimdPath { kSse2, kAvx2, kAvx512 };

// The widest path this processor runs.
SimdPath widestSimdPath();
bool simdPathSupported(SimdPath path);
int lanesOf(SimdPath path);

// Tables filled once, before the first frame.
struct ChannelTransformTables {
  // Per direction, the reference's stage twiddles (see stageTwiddles).
  alignas(64) double forwardRe[kFftSize];
  alignas(64) double forwardIm[kFftSize];
  alignas(64) double inverseRe[kFftSize];
  alignas(64) double inverseIm[kFftSize];
  // The forward twiddles of the stages after the transpose, gathered into
  // the order the lanes need them (depends on the lane count).
  alignas(64) double tailRe[kFftSize];
  alignas(64) double tailIm[kFftSize];
};

void initChannelTransformTables(ChannelTransformTables& tables, SimdPath path);

// Work arrays of one step (the transforms' values, re and im apart).
struct ChannelTransformWork {
  alignas(64) double re[kFftSize];
  alignas(64) double im[kFftSize];
};

// Bins 0..512 in slot order; slot 512 is bin 512.
struct SlotSpectrum {
  alignas(64) double re[kBinCount + 7];
  alignas(64) double im[kBinCount + 7];
};

// The bin held in `slot` (0..512) by the kernels of a path with `lanes`
// lanes, and the slot of `bin`.
int binOfSlot(int lanes, int slot);
int slotOfBin(int lanes, int bin);

struct ChannelKernels {
  // Forward transform of window[n] * x[n], n = 0..1023 in time order, where
  // x[256 q + k] is hops[q][k]; bins 0..512 land in `bins` with the
  // reference's bits.
  void (*analyse)(const ChannelTransformTables& tables, const double* window,
                  const double* const hops[4], ChannelTransformWork& work, SlotSpectrum& bins);
  // The gain rule of binGain on every bin of `bins`, then each bin times its
  // gain; `state` keeps its smoothed powers and history in slot order.
  void (*applyGains)(SuppressionState& state, const RunParameters& parameters,
                     uint32_t blockIndex, SlotSpectrum& bins);
  // Inverse transform (unscaled) of the conjugate-symmetric spectrum whose
  // bins 0..512 are `bins`, then for every n, in this order, with
  // y[256 q + k] standing for overlapHops[q][k]:
  //   y[n] = y[n] + ((real part * 2^-10) * window[n]) / windowNorm.
  void (*synthesise)(const ChannelTransformTables& tables, const SlotSpectrum& bins,
                     const double* window, double windowNorm, ChannelTransformWork& work,
                     double* const overlapHops[4]);
};

const ChannelKernels& channelKernels(SimdPath path);

// Each path's kernels, built for its own instruction set.
extern const ChannelKernels kSse2ChannelKernels;
extern const ChannelKernels kAvx2ChannelKernels;
extern const ChannelKernels kAvx512ChannelKernels;

}  // namespace roomstrip
