#include "pair_transform.h"

#include <cstring>

namespace roomstrip {

namespace {

// The vector helpers never cross a call boundary (all are inlined into the
// kernels below), so the note about AVX argument passing does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// Two consecutive values of both lanes: (lane 0, lane 1) of value k, then of
// value k + 1. Steps of the later stages take two butterflies per lane at
// once, which gives the processor two independent chains to overlap.
typedef double Quad __attribute__((vector_size(32)));

template <typename V>
__attribute__((always_inline)) inline V load(const double* from) {
  V value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

template <typename V>
__attribute__((always_inline)) inline void store(double* to, V value) {
  std::memcpy(to, &value, sizeof value);
}

// The twiddles of values k (and k + 1), each repeated for both lanes.
__attribute__((always_inline)) inline Pair twiddles(const Pair*, const double* table) {
  return Pair{table[0], table[0]};
}
__attribute__((always_inline)) inline Quad twiddles(const Quad*, const double* table) {
  return Quad{table[0], table[0], table[1], table[1]};
}

__attribute__((always_inline)) inline Pair broadcast(double value) { return Pair{value, value}; }

template <typename V>
struct Butterfly {
  V sumRe, sumIm, differenceRe, differenceIm;
};

// y = p * t; x + y and x - y, term for term as the reference writes them.
template <typename V>
__attribute__((always_inline)) inline Butterfly<V> butterfly(V xRe, V xIm, V pRe, V pIm, V tRe,
                                                             V tIm) {
  const V yRe = pRe * tRe - pIm * tIm;
  const V yIm = pRe * tIm + pIm * tRe;
  return Butterfly<V>{xRe + yRe, xIm + yIm, xRe - yRe, xIm - yIm};
}

// Which results of the last stage pair the caller reads.
enum class Keep { kAll, kLowerHalf, kRealParts };

// Two stages in one pass, butterflies `half` and 2 * half apart: each step
// loads the four values (per lane) that are half apart, runs the two
// butterflies of the first stage and the two of the second on them, and
// stores four values. Each butterfly is the one the stage-by-stage order
// computes, on the same inputs, with the same twiddle. V is Pair (one value
// per step) or Quad (two values per step; half must be at least 2).
template <typename V, Keep keep>
__attribute__((always_inline)) inline void stagePair(double* re, double* im, int half,
                                                     const double* twiddleRe,
                                                     const double* twiddleIm) {
  constexpr int kValuesPerStep = sizeof(V) / sizeof(Pair);
  const V* tag = nullptr;
  const int stride = kPairLanes * half;
  for (int group = 0; group < kFftSize; group += 4 * half) {
    double* re0 = re + kPairLanes * group;
    double* im0 = im + kPairLanes * group;
    for (int k = 0; k < half;
         k += kValuesPerStep, re0 += kPairLanes * kValuesPerStep, im0 += kPairLanes * kValuesPerStep) {
      double* re1 = re0 + stride;
      double* im1 = im0 + stride;
      double* re2 = re1 + stride;
      double* im2 = im1 + stride;
      double* re3 = re2 + stride;
      double* im3 = im2 + stride;
      const V tRe = twiddles(tag, twiddleRe + half + k), tIm = twiddles(tag, twiddleIm + half + k);
      const Butterfly<V> a01 =
          butterfly(load<V>(re0), load<V>(im0), load<V>(re1), load<V>(im1), tRe, tIm);
      const Butterfly<V> a23 =
          butterfly(load<V>(re2), load<V>(im2), load<V>(re3), load<V>(im3), tRe, tIm);
      const V uRe = twiddles(tag, twiddleRe + 2 * half + k);
      const V uIm = twiddles(tag, twiddleIm + 2 * half + k);
      const V vRe = twiddles(tag, twiddleRe + 3 * half + k);
      const V vIm = twiddles(tag, twiddleIm + 3 * half + k);
      if constexpr (keep == Keep::kRealParts) {
        const V yRe02 = a23.sumRe * uRe - a23.sumIm * uIm;
        const V yRe13 = a23.differenceRe * vRe - a23.differenceIm * vIm;
        store(re0, a01.sumRe + yRe02);
        store(re2, a01.sumRe - yRe02);
        store(re1, a01.differenceRe + yRe13);
        store(re3, a01.differenceRe - yRe13);
      } else if constexpr (keep == Keep::kLowerHalf) {
        // Values 0..512: the sums everywhere, the difference only for 512.
        const Butterfly<V> b02 = butterfly(a01.sumRe, a01.sumIm, a23.sumRe, a23.sumIm, uRe, uIm);
        const V yRe13 = a23.differenceRe * vRe - a23.differenceIm * vIm;
        const V yIm13 = a23.differenceRe * vIm + a23.differenceIm * vRe;
        store(re0, b02.sumRe);
        store(im0, b02.sumIm);
        store(re1, a01.differenceRe + yRe13);
        store(im1, a01.differenceIm + yIm13);
        if (k == 0) {  // stores value 512 (and 513, which nobody reads)
          store(re2, b02.differenceRe);
          store(im2, b02.differenceIm);
        }
      } else {
        const Butterfly<V> b02 = butterfly(a01.sumRe, a01.sumIm, a23.sumRe, a23.sumIm, uRe, uIm);
        const Butterfly<V> b13 = butterfly(a01.differenceRe, a01.differenceIm, a23.differenceRe,
                                           a23.differenceIm, vRe, vIm);
        store(re0, b02.sumRe);
        store(im0, b02.sumIm);
        store(re1, b13.sumRe);
        store(im1, b13.sumIm);
        store(re2, b02.differenceRe);
        store(im2, b02.differenceIm);
        store(re3, b13.differenceRe);
        store(im3, b13.differenceIm);
      }
    }
  }
}

// Three stages in one pass, butterflies half, 2 * half and 4 * half apart:
// each step loads the eight values (per lane) k + m * half, m = 0..7, of a
// group, runs the four butterflies of each of the three stages on them, and
// stores eight values. As in stagePair, every butterfly is the one the
// stage-by-stage order computes, with the same twiddle: in the stage whose
// butterflies are s apart, value k + m * half sits at position
// (k + m * half) mod 2s of its group, which selects twiddle s + that position.
template <typename V>
__attribute__((always_inline)) inline void stageTriple(double* re, double* im, int half,
                                                       const double* twiddleRe,
                                                       const double* twiddleIm) {
  constexpr int kValuesPerStep = sizeof(V) / sizeof(Pair);
  const V* tag = nullptr;
  const int stride = kPairLanes * half;
  for (int group = 0; group < kFftSize; group += 8 * half) {
    double* re0 = re + kPairLanes * group;
    double* im0 = im + kPairLanes * group;
    for (int k = 0; k < half;
         k += kValuesPerStep, re0 += kPairLanes * kValuesPerStep, im0 += kPairLanes * kValuesPerStep) {
      V xRe[8], xIm[8];
#pragma GCC unroll 8
      for (int m = 0; m < 8; ++m) {
        xRe[m] = load<V>(re0 + m * stride);
        xIm[m] = load<V>(im0 + m * stride);
      }
      // Butterflies half apart: (0,1), (2,3), (4,5), (6,7), one twiddle.
      const V tRe = twiddles(tag, twiddleRe + half + k), tIm = twiddles(tag, twiddleIm + half + k);
#pragma GCC unroll 4
      for (int m = 0; m < 8; m += 2) {
        const Butterfly<V> b = butterfly(xRe[m], xIm[m], xRe[m + 1], xIm[m + 1], tRe, tIm);
        xRe[m] = b.sumRe, xIm[m] = b.sumIm, xRe[m + 1] = b.differenceRe, xIm[m + 1] = b.differenceIm;
      }
      // 2 * half apart: (0,2), (4,6) at position k; (1,3), (5,7) at k + half.
#pragma GCC unroll 2
      for (int j = 0; j < 2; ++j) {
        const V uRe = twiddles(tag, twiddleRe + (2 + j) * half + k);
        const V uIm = twiddles(tag, twiddleIm + (2 + j) * half + k);
#pragma GCC unroll 2
        for (int m = j; m < 8; m += 4) {
          const Butterfly<V> b = butterfly(xRe[m], xIm[m], xRe[m + 2], xIm[m + 2], uRe, uIm);
          xRe[m] = b.sumRe, xIm[m] = b.sumIm, xRe[m + 2] = b.differenceRe, xIm[m + 2] = b.differenceIm;
        }
      }
      // 4 * half apart: (j, j + 4) at position k + j * half.
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        const V vRe = twiddles(tag, twiddleRe + (4 + j) * half + k);
        const V vIm = twiddles(tag, twiddleIm + (4 + j) * half + k);
        const Butterfly<V> b = butterfly(xRe[j], xIm[j], xRe[j + 4], xIm[j + 4], vRe, vIm);
        store(re0 + j * stride, b.sumRe);
        store(im0 + j * stride, b.sumIm);
        store(re0 + (j + 4) * stride, b.differenceRe);
        store(im0 + (j + 4) * stride, b.differenceIm);
      }
    }
  }
}

// The first two stages of a forward transform of real signals. Every input
// imaginary part is +0, which settles these results exactly:
//  - the first stage's twiddle is 1 + 0i, so y = p * t has real part
//    p.re * 1 - (+0) * 0 = p.re and imaginary part (p.re * 0) + (+0) * 1 = +0
//    (a signed zero plus +0 is +0); sums and differences keep imaginary +0;
//  - the second stage's first butterfly is the same case again;
//  - its second butterfly multiplies a value with imaginary part +0 by the
//    twiddle t: the products of that +0 are computed as +0 * t, so their
//    sign of zero follows t, as in the reference.
//
// The values are windowed on the way in. The four values of a step sit at
// positions rev(n) .. rev(n) + 3 in bit-reversed order, which hold input
// samples n, n + 512, n + 256 and n + 768 (n below 256): reading them this way
// walks the inputs in four sequential runs, where reading the positions in
// order would jump by 512 samples and evict its own cache lines.
__attribute__((always_inline)) inline void firstTwoStagesWindowed(
    const double* window, const double* first, const double* second, const int* quarterReversed,
    double* re, double* im, const double* twiddleRe, const double* twiddleIm) {
  const Pair zero = broadcast(0.0);
  const Pair tRe = broadcast(twiddleRe[3]), tIm = broadcast(twiddleIm[3]);
  const Pair zeroTimesTIm = zero * tIm;
  const Pair zeroTimesTRe = zero * tRe;
  constexpr int kQuarter = kFftSize / 4;
  for (int n = 0; n < kQuarter; ++n) {
    const int i = kPairLanes * quarterReversed[n];
    auto windowed = [&](int sample) {
      return broadcast(window[sample]) * Pair{first[sample], second[sample]};
    };
    const Pair r0 = windowed(n), r1 = windowed(n + 2 * kQuarter);
    const Pair r2 = windowed(n + kQuarter), r3 = windowed(n + 3 * kQuarter);
    const Pair sum01 = r0 + r1, difference01 = r0 - r1;
    const Pair sum23 = r2 + r3, difference23 = r2 - r3;
    const Pair yRe = difference23 * tRe - zeroTimesTIm;
    const Pair yIm = difference23 * tIm + zeroTimesTRe;
    store(re + i, sum01 + sum23);
    store(im + i, zero);
    store(re + i + 2, difference01 + yRe);
    store(im + i + 2, zero + yIm);
    store(re + i + 4, sum01 - sum23);
    store(im + i + 4, zero);
    store(re + i + 6, difference01 - yRe);
    store(im + i + 6, zero - yIm);
  }
}

// Built for AVX2 (three-operand encodings, fewer register copies) and for
// plain x86-64; both clones perform the same IEEE operations, no fused
// multiply-add, so they agree to the bit.
__attribute__((target_clones("avx2", "default"))) void forwardWindowedKernel(
    const double* __restrict window, const double* __restrict first,
    const double* __restrict second, const int* __restrict quarterReversed,
    double* __restrict re, double* __restrict im, const double* __restrict twiddleRe,
    const double* __restrict twiddleIm) {
  firstTwoStagesWindowed(window, first, second, quarterReversed, re, im, twiddleRe, twiddleIm);
  stageTriple<Quad>(re, im, 4, twiddleRe, twiddleIm);
  stageTriple<Quad>(re, im, 32, twiddleRe, twiddleIm);
  stagePair<Quad, Keep::kLowerHalf>(re, im, 256, twiddleRe, twiddleIm);
}

__attribute__((target_clones("avx2", "default"))) void inverseRealPartsKernel(
    double* __restrict re, double* __restrict im, const double* __restrict twiddleRe,
    const double* __restrict twiddleIm) {
  stagePair<Pair, Keep::kAll>(re, im, 1, twiddleRe, twiddleIm);
  stageTriple<Quad>(re, im, 4, twiddleRe, twiddleIm);
  stageTriple<Quad>(re, im, 32, twiddleRe, twiddleIm);
  stagePair<Quad, Keep::kRealParts>(re, im, 256, twiddleRe, twiddleIm);
}

}  // namespace

PairTransform::PairTransform(const FastTransform& twiddles) : twiddles_(twiddles) {
  int reversed[kFftSize];
  bitReversalTable(reversed);
  std::memcpy(quarterReversed_, reversed, sizeof quarterReversed_);
}

void PairTransform::forwardWindowed(const double* window, const double* first,
                                    const double* second, double* re, double* im) const {
  forwardWindowedKernel(window, first, second, quarterReversed_, re, im,
                        twiddles_.twiddleRe(Direction::kForward),
                        twiddles_.twiddleIm(Direction::kForward));
}

void PairTransform::inverseRealParts(double* re, double* im) const {
  inverseRealPartsKernel(re, im, twiddles_.twiddleRe(Direction::kInverse),
                         twiddles_.twiddleIm(Direction::kInverse));
}

}  // namespace roomstrip
