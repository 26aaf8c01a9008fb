// The kernels of channel_transform.h for one vector type, as templates: each
// channel_transform_<path>.cc includes this and instantiates it with its own
// vector width, built for its own instruction set.
//
// Layouts (W lanes, L = log2 W, "position" = index in the reference's
// bit-reversed work array, whose stage s pairs positions differing in bit s):
//  - forward: vector u (0 .. 1024/W - 1) lane l holds position
//    u + (1024/W) * rev_L(l), which is input sample W * rev(u) + l, so the
//    windowed input is read in runs of W consecutive samples. Stages 0 to
//    9 - L pair whole vectors; a group of W vectors u = g + S * i
//    (S = 1024 / W^2) is transposed in registers for the last L stages.
//  - inverse: the reverse route. A group of W vectors is gathered from the
//    slot spectrum, runs stages 0 .. L - 1, is transposed, runs stages
//    L .. 2L - 1, and is stored in natural order: vector q >> L lane
//    q mod W holds position q. Stages 2L .. 9 pair whole vectors.
//  - slots: bins g + S * i + (1024/W) * rev_L(l) for even l (those below
//    512) at slot (g * W/2 + l/2) * W + i, i.e. one post-transpose vector of
//    the forward transform per W slots; bin 512 at slot 512.
// Every butterfly is the reference's, on the same inputs with the same
// twiddle; only the order in which independent butterflies run changes.
#pragma once

#include <cstdint>

#include "channel_transform.h"
#include "frame_sizes.h"
#include "simd_butterflies.h"
#include "suppression.h"

namespace roomstrip {
namespace {

constexpr double kInverseScale = 0x1p-10;  // 1 / kFftSize

constexpr int reverseBits(int value, int bits) {
  int reversed = 0;
  for (int b = 0; b < bits; ++b) reversed |= ((value >> b) & 1) << (bits - 1 - b);
  return reversed;
}

template <typename V>
struct ChannelKernel {
  static constexpr int W = kLanes<V>;
  static constexpr int L = W == 8 ? 3 : W == 4 ? 2 : 1;
  static constexpr int kVectors = kFftSize / W;       // vectors per transform
  static constexpr int kGroups = kFftSize / (W * W);  // S: transposed groups per transform
  static constexpr int kTop = kFftSize / W;           // position weight of the lane bits

  // Bit reversals the loops need, worked out at compile time.
  struct Reversals {
    int ofQuarterVector[kVectors / 4];  // (8 - L)-bit reversal of 0 .. 1024 / (4W) - 1
    int ofGroup[kGroups];               // (10 - 2L)-bit reversal of 0 .. S - 1
  };
  static constexpr Reversals reversals() {
    Reversals table{};
    for (int a = 0; a < kVectors / 4; ++a) table.ofQuarterVector[a] = reverseBits(a, kFftBits - 2 - L);
    for (int g = 0; g < kGroups; ++g) table.ofGroup[g] = reverseBits(g, kFftBits - 2 * L);
    return table;
  }
  static constexpr Reversals kReversed = reversals();

  // ---- forward ----

  // Stages 0 and 1 on the windowed real input. Every input imaginary part
  // is +0, which settles these results exactly:
  //  - stage 0's twiddle is 1 + 0i, so y = p * t has real part
  //    p.re * 1 - (+0) * 0 = p.re and imaginary part (p.re * 0) + (+0) * 1 =
  //    +0 (a signed zero plus +0 is +0); sums and differences keep +0;
  //  - stage 1's first butterfly is the same case again;
  //  - its second butterfly multiplies a value with imaginary part +0 by the
  //    twiddle t: the products of that +0 are computed as +0 * t, so their
  //    sign of zero follows t, as in the reference.
  // Vectors 4a .. 4a + 3 hold samples b, b + 512, b + 256 and b + 768 (plus
  // the lane), b = W * rev(4a): four sequential runs through the input, one
  // through each hop.
  ROOMSTRIP_INLINE static void forwardFirstStages(const double* window, const double* const hops[4],
                                                  double* re, double* im, const double* twiddleRe,
                                                  const double* twiddleIm) {
    const V zero = splat<V>(0.0);
    const V tRe = splat<V>(twiddleRe[3]), tIm = splat<V>(twiddleIm[3]);
    const V zeroTimesTIm = zero * tIm;
    const V zeroTimesTRe = zero * tRe;
    for (int a = 0; a < kVectors / 4; ++a) {
      const int base = W * kReversed.ofQuarterVector[a];
      auto windowed = [&](int hop) {
        return load<V>(window + kHop * hop + base) * load<V>(hops[hop] + base);
      };
      const V r0 = windowed(0), r1 = windowed(2);
      const V r2 = windowed(1), r3 = windowed(3);
      const V sum01 = r0 + r1, difference01 = r0 - r1;
      const V sum23 = r2 + r3, difference23 = r2 - r3;
      const V yRe = difference23 * tRe - zeroTimesTIm;
      const V yIm = difference23 * tIm + zeroTimesTRe;
      double* vr = re + 4 * W * a;
      double* vi = im + 4 * W * a;
      store(vr, sum01 + sum23);
      store(vi, zero);
      store(vr + W, difference01 + yRe);
      store(vi + W, zero + yIm);
      store(vr + 2 * W, sum01 - sum23);
      store(vi + 2 * W, zero);
      store(vr + 3 * W, difference01 - yRe);
      store(vi + 3 * W, zero - yIm);
    }
  }

  // Stages s and s + 1 (half = 2^s positions = 2^s vectors apart) in one
  // pass: four vectors per step, two butterflies of each stage. Within a
  // vector every lane sits at the same position modulo 2^(s+1), so each
  // twiddle is one value for all lanes.
  ROOMSTRIP_INLINE static void forwardStagePair(double* re, double* im, int half,
                                                const double* twiddleRe, const double* twiddleIm) {
    const int stride = W * half;
    for (int block = 0; block < kVectors; block += 4 * half) {
      for (int j = 0; j < half; ++j) {
        double* r0 = re + W * (block + j);
        double* i0 = im + W * (block + j);
        const V tRe = splat<V>(twiddleRe[half + j]), tIm = splat<V>(twiddleIm[half + j]);
        const V uRe = splat<V>(twiddleRe[2 * half + j]), uIm = splat<V>(twiddleIm[2 * half + j]);
        const V vRe = splat<V>(twiddleRe[3 * half + j]), vIm = splat<V>(twiddleIm[3 * half + j]);
        const Butterfly<V> a01 = butterfly(load<V>(r0), load<V>(i0), load<V>(r0 + stride),
                                           load<V>(i0 + stride), tRe, tIm);
        const Butterfly<V> a23 = butterfly(load<V>(r0 + 2 * stride), load<V>(i0 + 2 * stride),
                                           load<V>(r0 + 3 * stride), load<V>(i0 + 3 * stride), tRe, tIm);
        const Butterfly<V> b02 = butterfly(a01.sumRe, a01.sumIm, a23.sumRe, a23.sumIm, uRe, uIm);
        const Butterfly<V> b13 =
            butterfly(a01.differenceRe, a01.differenceIm, a23.differenceRe, a23.differenceIm, vRe, vIm);
        store(r0, b02.sumRe);
        store(i0, b02.sumIm);
        store(r0 + stride, b13.sumRe);
        store(i0 + stride, b13.sumIm);
        store(r0 + 2 * stride, b02.differenceRe);
        store(i0 + 2 * stride, b02.differenceIm);
        store(r0 + 3 * stride, b13.differenceRe);
        store(i0 + 3 * stride, b13.differenceIm);
      }
    }
  }

  // The last 2L stages, group by group in registers: the W vectors
  // u = g + S * i run stages 10 - 2L .. 9 - L (position bit 10 - 2L + m is
  // bit m of i), are transposed, so that vector l lane i holds position
  // g + S * i + kTop * rev_L(l), and run stages 10 - L .. 9 (position bit
  // 10 - L + k is bit L - 1 - k of l). Only bins 0..512 are kept.
  ROOMSTRIP_INLINE static void forwardLastStages(const ChannelTransformTables& tables,
                                                 const double* re, const double* im,
                                                 SlotSpectrum& bins) {
    const double* twiddleRe = tables.forwardRe;
    const double* twiddleIm = tables.forwardIm;
    for (int g = 0; g < kGroups; ++g) {
      V xRe[W], xIm[W];
#pragma GCC unroll 8
      for (int i = 0; i < W; ++i) {
        xRe[i] = load<V>(re + W * (g + kGroups * i));
        xIm[i] = load<V>(im + W * (g + kGroups * i));
      }
#pragma GCC unroll 3
      for (int m = 0; m < L; ++m) {
        const int stageHalf = kGroups << m;  // 2^(10 - 2L + m)
#pragma GCC unroll 4
        for (int j = 0; j < W / 2; ++j) {
          // i: j with a zero bit inserted at bit m.
          const int i = ((j >> m) << (m + 1)) | (j & ((1 << m) - 1));
          const int t = stageHalf + g + kGroups * (i & ((1 << m) - 1));
          butterflyInPlace(xRe, xIm, i, i + (1 << m), splat<V>(twiddleRe[t]), splat<V>(twiddleIm[t]));
        }
      }
      transpose(xRe);
      transpose(xIm);
      const double* tailRe = tables.tailRe + (W - 1) * W * g;
      const double* tailIm = tables.tailIm + (W - 1) * W * g;
#pragma GCC unroll 3
      for (int k = 0; k < L - 1; ++k) {
        const int bit = L - 1 - k;
#pragma GCC unroll 4
        for (int j = 0; j < W / 2; ++j) {
          const int l = ((j >> bit) << (bit + 1)) | (j & ((1 << bit) - 1));
          const int entry = (1 << k) - 1 + (reverseBits(l, L) & ((1 << k) - 1));
          butterflyInPlace(xRe, xIm, l, l + (1 << bit), load<V>(tailRe + W * entry),
                           load<V>(tailIm + W * entry));
        }
      }
      // Stage 9 pairs l and l + 1: the sums are the bins below 512, one
      // difference (g = 0, l = 0, lane 0) is bin 512.
#pragma GCC unroll 4
      for (int l = 0; l < W; l += 2) {
        const int entry = (1 << (L - 1)) - 1 + (reverseBits(l, L) & ((1 << (L - 1)) - 1));
        const V tRe = load<V>(tailRe + W * entry), tIm = load<V>(tailIm + W * entry);
        const V yRe = xRe[l + 1] * tRe - xIm[l + 1] * tIm;
        const V yIm = xRe[l + 1] * tIm + xIm[l + 1] * tRe;
        const int slot = (g * (W / 2) + l / 2) * W;
        store(bins.re + slot, xRe[l] + yRe);
        store(bins.im + slot, xIm[l] + yIm);
        if (g == 0 && l == 0) {
          bins.re[kNyquistBin] = (xRe[0] - yRe)[0];
          bins.im[kNyquistBin] = (xIm[0] - yIm)[0];
        }
      }
    }
  }

  static void analyse(const ChannelTransformTables& tables, const double* window,
                      const double* const hops[4], ChannelTransformWork& work, SlotSpectrum& bins) {
    forwardFirstStages(window, hops, work.re, work.im, tables.forwardRe, tables.forwardIm);
    for (int half = 4; half < kGroups; half *= 4)
      forwardStagePair(work.re, work.im, half, tables.forwardRe, tables.forwardIm);
    forwardLastStages(tables, work.re, work.im, bins);
  }

  // ---- gain rule ----

  // binGain's arithmetic on W bins at once (see suppression.cc for the
  // reasons behind each step); comparisons in this direction keep a NaN.
  static void applyGains(SuppressionState& state, const RunParameters& parameters,
                         uint32_t blockIndex, SlotSpectrum& bins) {
    double* historyRow = state.historyRow();
    double* smoothed = state.smoothedPower;
    const bool smoothing = blockIndex != 0;
    const bool estimating = blockIndex >= static_cast<uint32_t>(parameters.delayBlocks);
    const V newWeight = splat<V>(kNewPowerWeight), previousWeight = splat<V>(kPreviousPowerWeight);
    const V guard = splat<V>(kPowerGuard), decay = splat<V>(parameters.decay);
    const V one = splat<V>(1.0), gainFloor = splat<V>(parameters.gainFloor);
    auto gainsOf = [&](double* re, double* im, double* smoothedPower, double* history) {
      const V binRe = load<V>(re), binIm = load<V>(im);
      V power = binRe * binRe + binIm * binIm;
      if (smoothing) power = power * newWeight + load<V>(smoothedPower) * previousWeight;
      store(smoothedPower, power);
      V gain = one;
      if (parameters.suppressionOn) {
        const V lateEstimate = estimating ? load<V>(history) * decay : splat<V>(0.0);
        gain = one - lateEstimate / (power + guard);
      }
      gain = gainFloor > gain ? gainFloor : gain;
      gain = one < gain ? one : gain;
      store(history, power);  // after the read above: the row holds the older spectrum
      const V amplitude = squareRoot(gain);
      store(re, binRe * amplitude);
      store(im, binIm * amplitude);
    };
    for (int slot = 0; slot < kNyquistBin; slot += W)
      gainsOf(bins.re + slot, bins.im + slot, smoothed + slot, historyRow + slot);
    // Slot 512 alone, in lane 0 of a vector (the other lanes are scratch).
    alignas(64) double last[4][W] = {};
    double* lastState[4] = {bins.re, bins.im, smoothed, historyRow};
    for (int a = 0; a < 4; ++a) last[a][0] = lastState[a][kNyquistBin];
    gainsOf(last[0], last[1], last[2], last[3]);
    for (int a = 0; a < 4; ++a) lastState[a][kNyquistBin] = last[a][0];
  }

  // ---- inverse ----

  // The first 2L stages, group by group in registers. Group g gathers the
  // W vectors whose positions share bits 2L..9 (= rev(g)): vector k lane m
  // is position k + W * rev_L(m) + W^2 * rev(g), bin g + S * m + kTop *
  // rev_L(k). For even k that is the slot vector of (g, k); for odd k it is
  // the conjugate of the mirrored bins 1024 - bin, which for g > 0 are the
  // slot vector of (S - g, W - 1 - k) in reverse lane order. Stages 0..L-1
  // pair whole vectors (position bit s is bit s of k); after the transpose
  // vector m lane k holds position k + W * rev_L(m) + ..., stages L..2L-1
  // pair vectors again (position bit L + k is bit L - 1 - k of m), and the
  // vectors are stored in natural order.
  ROOMSTRIP_INLINE static void inverseFirstStages(const ChannelTransformTables& tables,
                                                  const SlotSpectrum& bins, double* re, double* im) {
    const double* twiddleRe = tables.inverseRe;
    const double* twiddleIm = tables.inverseIm;
    for (int g = 0; g < kGroups; ++g) {
      V xRe[W], xIm[W];
#pragma GCC unroll 8
      for (int k = 0; k < W; k += 2) {
        const int slot = (g * (W / 2) + k / 2) * W;
        xRe[k] = load<V>(bins.re + slot);
        xIm[k] = load<V>(bins.im + slot);
        if (g != 0) {
          const int mirror = ((kGroups - g) * (W / 2) + (W - 2 - k) / 2) * W;
          xRe[k + 1] = reverseLanes(load<V>(bins.re + mirror));
          xIm[k + 1] = -reverseLanes(load<V>(bins.im + mirror));
        } else {
          gatherGroupZeroMirror(bins, k + 1, &xRe[k + 1], &xIm[k + 1]);
        }
      }
#pragma GCC unroll 3
      for (int s = 0; s < L; ++s) {
#pragma GCC unroll 4
        for (int j = 0; j < W / 2; ++j) {
          const int k = ((j >> s) << (s + 1)) | (j & ((1 << s) - 1));
          const int t = (1 << s) + (k & ((1 << s) - 1));
          butterflyInPlace(xRe, xIm, k, k + (1 << s), splat<V>(twiddleRe[t]), splat<V>(twiddleIm[t]));
        }
      }
      transpose(xRe);
      transpose(xIm);
#pragma GCC unroll 3
      for (int s = L; s < 2 * L; ++s) {
        const int bit = 2 * L - 1 - s;
#pragma GCC unroll 4
        for (int j = 0; j < W / 2; ++j) {
          const int m = ((j >> bit) << (bit + 1)) | (j & ((1 << bit) - 1));
          const int t = (1 << s) + W * (reverseBits(m, L) & ((1 << (s - L)) - 1));
          butterflyInPlace(xRe, xIm, m, m + (1 << bit), load<V>(twiddleRe + t), load<V>(twiddleIm + t));
        }
      }
      const int base = W * kReversed.ofGroup[g];
#pragma GCC unroll 8
      for (int m = 0; m < W; ++m) {
        store(re + W * (base + reverseBits(m, L)), xRe[m]);
        store(im + W * (base + reverseBits(m, L)), xIm[m]);
      }
    }
  }

  // An odd vector k of group 0, value by value: bin 512 is its own mirror;
  // the others are conjugates of bins below 512.
  static void gatherGroupZeroMirror(const SlotSpectrum& bins, int k, V* re, V* im) {
    alignas(64) double valuesRe[W];
    alignas(64) double valuesIm[W];
    for (int m = 0; m < W; ++m) {
      const int bin = kGroups * m + kTop * reverseBits(k, L);
      if (bin == kNyquistBin) {
        valuesRe[m] = bins.re[kNyquistBin];
        valuesIm[m] = bins.im[kNyquistBin];
      } else {
        const int slot = kGroupZeroMirrorSlots[k / 2][m];
        valuesRe[m] = bins.re[slot];
        valuesIm[m] = -bins.im[slot];
      }
    }
    *re = load<V>(valuesRe);
    *im = load<V>(valuesIm);
  }

  // slotOfBin of the mirrors read above, worked out at compile time.
  static constexpr int slotOf(int bin) {
    const int l = reverseBits(bin / kTop, L);
    return ((bin % kGroups) * (W / 2) + l / 2) * W + (bin / kGroups) % W;
  }
  struct MirrorSlots {
    int slot[W / 2][W];
    constexpr const int* operator[](int row) const { return slot[row]; }
  };
  static constexpr MirrorSlots mirrorSlots() {
    MirrorSlots table{};
    for (int k = 1; k < W; k += 2)
      for (int m = 0; m < W; ++m) {
        const int bin = kGroups * m + kTop * reverseBits(k, L);
        table.slot[k / 2][m] = bin == kNyquistBin ? kNyquistBin : slotOf(kFftSize - bin);
      }
    return table;
  }
  static constexpr MirrorSlots kGroupZeroMirrorSlots = mirrorSlots();

  // Stages s and s + 1 on the natural layout (half = 2^s positions =
  // half / W vectors apart): lane c of vector q is position W * q + c, so
  // the twiddles of a vector are W consecutive table entries.
  ROOMSTRIP_INLINE static void inverseStagePair(double* re, double* im, int half,
                                                const double* twiddleRe, const double* twiddleIm) {
    const int vectorsApart = half / W;
    for (int block = 0; block < kVectors; block += 4 * vectorsApart) {
      for (int j = 0; j < vectorsApart; ++j) {
        double* r0 = re + W * (block + j);
        double* i0 = im + W * (block + j);
        const int offset = W * j;
        const V tRe = load<V>(twiddleRe + half + offset), tIm = load<V>(twiddleIm + half + offset);
        const V uRe = load<V>(twiddleRe + 2 * half + offset), uIm = load<V>(twiddleIm + 2 * half + offset);
        const V vRe = load<V>(twiddleRe + 3 * half + offset), vIm = load<V>(twiddleIm + 3 * half + offset);
        const Butterfly<V> a01 =
            butterfly(load<V>(r0), load<V>(i0), load<V>(r0 + half), load<V>(i0 + half), tRe, tIm);
        const Butterfly<V> a23 = butterfly(load<V>(r0 + 2 * half), load<V>(i0 + 2 * half),
                                           load<V>(r0 + 3 * half), load<V>(i0 + 3 * half), tRe, tIm);
        const Butterfly<V> b02 = butterfly(a01.sumRe, a01.sumIm, a23.sumRe, a23.sumIm, uRe, uIm);
        const Butterfly<V> b13 =
            butterfly(a01.differenceRe, a01.differenceIm, a23.differenceRe, a23.differenceIm, vRe, vIm);
        store(r0, b02.sumRe);
        store(i0, b02.sumIm);
        store(r0 + half, b13.sumRe);
        store(i0 + half, b13.sumIm);
        store(r0 + 2 * half, b02.differenceRe);
        store(i0 + 2 * half, b02.differenceIm);
        store(r0 + 3 * half, b13.differenceRe);
        store(i0 + 3 * half, b13.differenceIm);
      }
    }
  }

  // Stages 8 and 9, real parts only, each result going straight into the
  // overlap-add: scaled, windowed, divided by the window norm, then summed,
  // in that order.
  ROOMSTRIP_INLINE static void inverseLastStagesOverlapAdd(const double* re, const double* im,
                                                           const double* twiddleRe,
                                                           const double* twiddleIm,
                                                           const double* window, double windowNorm,
                                                           double* const overlapHops[4]) {
    constexpr int half = 256;
    const V scale = splat<V>(kInverseScale), norm = splat<V>(windowNorm);
    auto accumulate = [&](int hop, int n, V value) {
      double* overlap = overlapHops[hop] + n;
      store(overlap, load<V>(overlap) + ((value * scale) * load<V>(window + kHop * hop + n)) / norm);
    };
    for (int n = 0; n < half; n += W) {
      const V tRe = load<V>(twiddleRe + half + n), tIm = load<V>(twiddleIm + half + n);
      const V uRe = load<V>(twiddleRe + 2 * half + n), uIm = load<V>(twiddleIm + 2 * half + n);
      const V vRe = load<V>(twiddleRe + 3 * half + n), vIm = load<V>(twiddleIm + 3 * half + n);
      const Butterfly<V> a01 = butterfly(load<V>(re + n), load<V>(im + n), load<V>(re + n + half),
                                         load<V>(im + n + half), tRe, tIm);
      const Butterfly<V> a23 = butterfly(load<V>(re + n + 2 * half), load<V>(im + n + 2 * half),
                                         load<V>(re + n + 3 * half), load<V>(im + n + 3 * half), tRe, tIm);
      const V y02 = productRe(a23.sumRe, a23.sumIm, uRe, uIm);
      const V y13 = productRe(a23.differenceRe, a23.differenceIm, vRe, vIm);
      accumulate(0, n, a01.sumRe + y02);
      accumulate(1, n, a01.differenceRe + y13);
      accumulate(2, n, a01.sumRe - y02);
      accumulate(3, n, a01.differenceRe - y13);
    }
  }

  static void synthesise(const ChannelTransformTables& tables, const SlotSpectrum& bins,
                         const double* window, double windowNorm, ChannelTransformWork& work,
                         double* const overlapHops[4]) {
    inverseFirstStages(tables, bins, work.re, work.im);
    for (int half = 4 << (2 * L - 2); half < 256; half *= 4)
      inverseStagePair(work.re, work.im, half, tables.inverseRe, tables.inverseIm);
    inverseLastStagesOverlapAdd(work.re, work.im, tables.inverseRe, tables.inverseIm, window,
                                windowNorm, overlapHops);
  }
};

}  // namespace
}  // namespace roomstrip
