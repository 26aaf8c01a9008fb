#include "fft.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace roomstrip {

namespace {

constexpr double kTwoPi = 6.283185307179586;

int directionSlot(Direction direction) { return direction == Direction::kForward ? 0 : 1; }

}  // namespace

void stageRotation(Direction direction, int stageLength, double* sine, double* cosine) {
  const double sign = direction == Direction::kForward ? -1.0 : 1.0;
  const double angle = (sign * kTwoPi) / static_cast<double>(stageLength);
  sincos(angle, sine, cosine);  // one combined evaluation per stage
}

void bitReversalTable(int* table) {
  table[0] = 0;
  int j = 0;
  for (int i = 1; i < kFftSize; ++i) {
    int bit = kFftSize / 2;
    while (j & bit) {
      j &= ~bit;
      bit >>= 1;
    }
    j |= bit;
    table[i] = j;
  }
}

void bitReversePermute(Complex* spectrum) {
  int j = 0;
  for (int i = 1; i < kFftSize; ++i) {
    int bit = kFftSize / 2;
    while (j & bit) {
      j &= ~bit;
      bit >>= 1;
    }
    j |= bit;  // j is now the reversal of i
    if (i < j) std::swap(spectrum[i], spectrum[j]);
  }
}

void transformReference(Complex* spectrum, Direction direction) {
  bitReversePermute(spectrum);

  for (int length = 2; length <= kFftSize; length *= 2) {
    double sine, cosine;
    stageRotation(direction, length, &sine, &cosine);
    const int half = length / 2;
    for (int group = 0; group < kFftSize; group += length) {
      Complex twiddle{1.0, 0.0};
      for (int k = 0; k < half; ++k) {
        const Complex x = spectrum[group + k];
        const Complex p = spectrum[group + k + half];
        const Complex y{p.re * twiddle.re - p.im * twiddle.im,
                        p.re * twiddle.im + p.im * twiddle.re};
        spectrum[group + k] = Complex{x.re + y.re, x.im + y.im};
        spectrum[group + k + half] = Complex{x.re - y.re, x.im - y.im};
        twiddle = Complex{twiddle.re * cosine - twiddle.im * sine,
                          twiddle.re * sine + twiddle.im * cosine};
      }
    }
  }
}

FastTransform::FastTransform() {
  for (Direction direction : {Direction::kForward, Direction::kInverse}) {
    double* twiddleRe = twiddleRe_[directionSlot(direction)];
    double* twiddleIm = twiddleIm_[directionSlot(direction)];
    twiddleRe[0] = 0.0;  // unused slot
    twiddleIm[0] = 0.0;
    for (int half = 1; half < kFftSize; half *= 2) {
      double sine, cosine;
      stageRotation(direction, 2 * half, &sine, &cosine);
      // The recurrence of the reference, run once instead of once per group.
      double re = 1.0, im = 0.0;
      for (int k = 0; k < half; ++k) {
        twiddleRe[half + k] = re;
        twiddleIm[half + k] = im;
        const double nextRe = re * cosine - im * sine;
        const double nextIm = re * sine + im * cosine;
        re = nextRe;
        im = nextIm;
      }
    }
  }
}

// The vector helpers below never cross a call boundary (all are inlined into
// one kernel), so the note about AVX argument passing does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Four doubles; element-wise operations are the scalar IEEE operations, so a
// lane computes exactly what the reference computes for its butterfly.
typedef double Lanes __attribute__((vector_size(32)));

__attribute__((always_inline)) inline Lanes load(const double* from) {
  Lanes value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

__attribute__((always_inline)) inline void store(double* to, Lanes value) { std::memcpy(to, &value, sizeof value); }

__attribute__((always_inline)) inline Lanes broadcast(double value) { return Lanes{value, value, value, value}; }

// One butterfly per lane: y = p * t; x + y and x - y.
struct Butterfly {
  Lanes sumRe, sumIm, differenceRe, differenceIm;
};

__attribute__((always_inline)) inline Butterfly butterfly(Lanes xRe, Lanes xIm, Lanes pRe,
                                                          Lanes pIm, Lanes tRe, Lanes tIm) {
  const Lanes yRe = pRe * tRe - pIm * tIm;
  const Lanes yIm = pRe * tIm + pIm * tRe;
  return Butterfly{xRe + yRe, xIm + yIm, xRe - yRe, xIm - yIm};
}

// The same butterfly when only the real parts of its results are wanted.
__attribute__((always_inline)) inline void butterflyRealParts(Lanes xRe, Lanes pRe, Lanes pIm,
                                                              Lanes tRe, Lanes tIm, Lanes* sumRe,
                                                              Lanes* differenceRe) {
  const Lanes yRe = pRe * tRe - pIm * tIm;
  *sumRe = xRe + yRe;
  *differenceRe = xRe - yRe;
}

// Stages with butterflies 1 and 2 apart, on eight values (two groups of
// four) at a time, regrouped into lanes by shuffles.
__attribute__((always_inline)) inline void firstTwoStages(double* re, double* im,
                                                          const double* twiddleRe,
                                                          const double* twiddleIm) {
  const Lanes t1Re = broadcast(twiddleRe[1]);
  const Lanes t1Im = broadcast(twiddleIm[1]);
  const Lanes t2Re = Lanes{twiddleRe[2], twiddleRe[3], twiddleRe[2], twiddleRe[3]};
  const Lanes t2Im = Lanes{twiddleIm[2], twiddleIm[3], twiddleIm[2], twiddleIm[3]};
  for (int i = 0; i < kFftSize; i += 8) {
    const Lanes re0 = load(re + i), re1 = load(re + i + 4);
    const Lanes im0 = load(im + i), im1 = load(im + i + 4);
    // Lanes hold the even and the odd members of four pairs.
    const Butterfly a = butterfly(
        __builtin_shufflevector(re0, re1, 0, 2, 4, 6), __builtin_shufflevector(im0, im1, 0, 2, 4, 6),
        __builtin_shufflevector(re0, re1, 1, 3, 5, 7), __builtin_shufflevector(im0, im1, 1, 3, 5, 7),
        t1Re, t1Im);
    // a's lanes are groups 0,0,1,1 (positions 0,4 | 2,6 of each group of
    // four); regroup into the first halves {0,1} and second halves {2,3}.
    const Lanes lowRe = __builtin_shufflevector(a.sumRe, a.differenceRe, 0, 4, 2, 6);
    const Lanes lowIm = __builtin_shufflevector(a.sumIm, a.differenceIm, 0, 4, 2, 6);
    const Lanes highRe = __builtin_shufflevector(a.sumRe, a.differenceRe, 1, 5, 3, 7);
    const Lanes highIm = __builtin_shufflevector(a.sumIm, a.differenceIm, 1, 5, 3, 7);
    const Butterfly b = butterfly(lowRe, lowIm, highRe, highIm, t2Re, t2Im);
    store(re + i, __builtin_shufflevector(b.sumRe, b.differenceRe, 0, 1, 4, 5));
    store(re + i + 4, __builtin_shufflevector(b.sumRe, b.differenceRe, 2, 3, 6, 7));
    store(im + i, __builtin_shufflevector(b.sumIm, b.differenceIm, 0, 1, 4, 5));
    store(im + i + 4, __builtin_shufflevector(b.sumIm, b.differenceIm, 2, 3, 6, 7));
  }
}

// Two stages in one pass, with butterflies `half` and 2 * half apart: each
// step loads four values that are half apart, runs the two butterflies of
// the first stage and the two of the second, and stores four values. Every
// butterfly is the one the stage-by-stage order computes, on the same inputs.
template <Outputs outputs>
__attribute__((always_inline)) inline void stagePair(double* re, double* im, int half,
                                                     const double* twiddleRe,
                                                     const double* twiddleIm) {
  for (int group = 0; group < kFftSize; group += 4 * half) {
    double* re0 = re + group;
    double* im0 = im + group;
    double* re1 = re0 + half;
    double* im1 = im0 + half;
    double* re2 = re1 + half;
    double* im2 = im1 + half;
    double* re3 = re2 + half;
    double* im3 = im2 + half;
    for (int k = 0; k < half; k += 4) {
      const Lanes tRe = load(twiddleRe + half + k), tIm = load(twiddleIm + half + k);
      const Butterfly a01 = butterfly(load(re0 + k), load(im0 + k), load(re1 + k), load(im1 + k), tRe, tIm);
      const Butterfly a23 = butterfly(load(re2 + k), load(im2 + k), load(re3 + k), load(im3 + k), tRe, tIm);
      const Lanes uRe = load(twiddleRe + 2 * half + k), uIm = load(twiddleIm + 2 * half + k);
      const Lanes vRe = load(twiddleRe + 3 * half + k), vIm = load(twiddleIm + 3 * half + k);
      if constexpr (outputs == Outputs::kRealParts) {
        Lanes sum, difference;
        butterflyRealParts(a01.sumRe, a23.sumRe, a23.sumIm, uRe, uIm, &sum, &difference);
        store(re0 + k, sum);
        store(re2 + k, difference);
        butterflyRealParts(a01.differenceRe, a23.differenceRe, a23.differenceIm, vRe, vIm, &sum,
                           &difference);
        store(re1 + k, sum);
        store(re3 + k, difference);
      } else {
        const Butterfly b02 = butterfly(a01.sumRe, a01.sumIm, a23.sumRe, a23.sumIm, uRe, uIm);
        const Butterfly b13 =
            butterfly(a01.differenceRe, a01.differenceIm, a23.differenceRe, a23.differenceIm, vRe, vIm);
        store(re0 + k, b02.sumRe);
        store(im0 + k, b02.sumIm);
        store(re1 + k, b13.sumRe);
        store(im1 + k, b13.sumIm);
        if (outputs == Outputs::kAll || k == 0) {  // kLowerHalf needs value 512 only
          store(re2 + k, b02.differenceRe);
          store(im2 + k, b02.differenceIm);
        }
        if constexpr (outputs == Outputs::kAll) {
          store(re3 + k, b13.differenceRe);
          store(im3 + k, b13.differenceIm);
        }
      }
    }
  }
}

template <Outputs outputs>
__attribute__((always_inline)) inline void allStages(double* re, double* im,
                                                     const double* twiddleRe,
                                                     const double* twiddleIm) {
  firstTwoStages(re, im, twiddleRe, twiddleIm);
  stagePair<Outputs::kAll>(re, im, 4, twiddleRe, twiddleIm);
  stagePair<Outputs::kAll>(re, im, 16, twiddleRe, twiddleIm);
  stagePair<Outputs::kAll>(re, im, 64, twiddleRe, twiddleIm);
  stagePair<outputs>(re, im, 256, twiddleRe, twiddleIm);
}

// Built for AVX2 and for plain x86-64; both clones perform the same IEEE
// operations (no fused multiply-add), so they agree to the bit.
#define ROOMSTRIP_KERNEL(name, outputs)                                                       \
  __attribute__((target_clones("avx2", "default"))) void name(                                \
      double* __restrict re, double* __restrict im, const double* __restrict twiddleRe,      \
      const double* __restrict twiddleIm) {                                                   \
    allStages<outputs>(re, im, twiddleRe, twiddleIm);                                         \
  }
ROOMSTRIP_KERNEL(allOutputsKernel, Outputs::kAll)
ROOMSTRIP_KERNEL(lowerHalfKernel, Outputs::kLowerHalf)
ROOMSTRIP_KERNEL(realPartsKernel, Outputs::kRealParts)
#undef ROOMSTRIP_KERNEL

}  // namespace

const double* FastTransform::twiddleRe(Direction direction) const {
  return twiddleRe_[directionSlot(direction)];
}

const double* FastTransform::twiddleIm(Direction direction) const {
  return twiddleIm_[directionSlot(direction)];
}

void FastTransform::runStages(double* re, double* im, Direction direction, Outputs outputs) const {
  const int slot = directionSlot(direction);
  switch (outputs) {
    case Outputs::kAll:
      allOutputsKernel(re, im, twiddleRe_[slot], twiddleIm_[slot]);
      break;
    case Outputs::kLowerHalf:
      lowerHalfKernel(re, im, twiddleRe_[slot], twiddleIm_[slot]);
      break;
    case Outputs::kRealParts:
      realPartsKernel(re, im, twiddleRe_[slot], twiddleIm_[slot]);
      break;
  }
}

}  // namespace roomstrip
