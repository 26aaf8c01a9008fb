/*
 * Chooses a SIMD path for the processor and supplies what its kernels need: the lane count, the
 * kernel set, the twiddle tables and the mapping between slots and bins. Part of the tables is
 * laid out for one lane count, so they must be filled for the same path whose kernels read them.
 */
#include "channel_transform.h"

#include "reference_transform.h"

namespace roomstrip {

namespace {

int reverseBits(int value, int bits) {
  int reversed = 0;
  for (int b = 0; b < bits; ++b) reversed |= ((value >> b) & 1) << (bits - 1 - b);
  return reversed;
}

int log2Lanes(int lanes) { return lanes == 8 ? 3 : lanes == 4 ? 2 : 1; }

}  // namespace

bool simdPathSupported(SimdPath path) {
  switch (path) {
    case SimdPath::kSse2:
      return true;  // part of every x86-64
    case SimdPath::kAvx2:
      return __builtin_cpu_supports("avx2");
    case SimdPath::kAvx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
}

SimdPath widestSimdPath() {
  // Widest first, since the first supported path is returned.
  for (SimdPath path : {SimdPath::kAvx512, SimdPath::kAvx2})
    if (simdPathSupported(path)) return path;
  return SimdPath::kSse2;
}

int lanesOf(SimdPath path) {
  switch (path) {
    case SimdPath::kSse2:
      return 2;
    case SimdPath::kAvx2:
      return 4;
    case SimdPath::kAvx512:
      return 8;
  }
  return 2;
}

const ChannelKernels& channelKernels(SimdPath path) {
  switch (path) {
    case SimdPath::kAvx512:
      return kAvx512ChannelKernels;
    case SimdPath::kAvx2:
      return kAvx2ChannelKernels;
    case SimdPath::kSse2:
      break;
  }
  return kSse2ChannelKernels;
}

void initChannelTransformTables(ChannelTransformTables& tables, SimdPath path) {
  // The loops below copy from the forward table, so it has to be filled first.
  stageTwiddles(Direction::kForward, tables.forwardRe, tables.forwardIm);
  stageTwiddles(Direction::kInverse, tables.inverseRe, tables.inverseIm);

  // The forward stages after the transpose: for group g, stage 10 - L + k,
  // entry 2^k - 1 + r holds, in lane i, the twiddle of the butterflies at
  // positions g + S * i + (1024 / W) * r (r < 2^k), copied from the table.
  const int lanes = lanesOf(path);
  const int bits = log2Lanes(lanes);
  const int groups = kFftSize / (lanes * lanes);
  const int top = kFftSize / lanes;
  // The loops below write only the first (W - 1) * 1024 / W entries, 768 for four lanes; the rest
  // stay zero.
  for (int i = 0; i < kFftSize; ++i) tables.tailRe[i] = tables.tailIm[i] = 0.0;
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < bits; ++k) {
      const int stageHalf = top << k;
      for (int r = 0; r < (1 << k); ++r) {
        const int entry = (lanes - 1) * g + (1 << k) - 1 + r;
        for (int i = 0; i < lanes; ++i) {
          // With four lanes, g = 5, k = 1, r = 1 and i = 2 this is 512 + 5 + 64 * 2 + 256 = 901.
          const int twiddle = stageHalf + g + groups * i + top * r;
          tables.tailRe[lanes * entry + i] = tables.forwardRe[twiddle];
          tables.tailIm[lanes * entry + i] = tables.forwardIm[twiddle];
        }
      }
    }
  }
}

// With four lanes, slot 7 is lane 3 of vector 1, so g = 0 and l = 2, which reverses to 1: bin 0 +
// 64 * 3 + 256 * 1 = 448.
int binOfSlot(int lanes, int slot) {
  if (slot == kNyquistBin) return kNyquistBin;
  const int groups = kFftSize / (lanes * lanes);
  const int i = slot % lanes;
  const int vector = slot / lanes;
  const int g = vector / (lanes / 2);
  const int l = 2 * (vector % (lanes / 2));
  return g + groups * i + (kFftSize / lanes) * reverseBits(l, log2Lanes(lanes));
}

int slotOfBin(int lanes, int bin) {
  if (bin == kNyquistBin) return kNyquistBin;
  const int groups = kFftSize / (lanes * lanes);
  const int top = kFftSize / lanes;
  const int g = bin % groups;
  const int i = (bin / groups) % lanes;
  // For a bin below 512, bin / top is less than W / 2, so its reversal is even and l / 2 loses
  // nothing. Bin 448 gives l = 2 and i = 3, back to slot 7.
  const int l = reverseBits(bin / top, log2Lanes(lanes));
  return (g * (lanes / 2) + l / 2) * lanes + i;
}

}  // namespace roomstrip
