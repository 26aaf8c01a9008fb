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

__attribute__((always_inline)) inline Butterfly butterfly(Lanes xRe, Lanes xIm, Lanes pRe, Lanes pIm, Lanes tRe, Lanes tIm) {
  const Lanes yRe = pRe * tRe - pIm * tIm;
  const Lanes yIm = pRe * tIm + pIm * tRe;
  return Butterfly{xRe + yRe, xIm + yIm, xRe - yRe, xIm - yIm};
}

// Built for the machine's best vector unit and for plain x86-64; both clones
// perform the same IEEE operations (no fused multiply-add), so they agree.
__attribute__((target_clones("avx2", "default"))) void runStagesKernel(
    double* __restrict re, double* __restrict im, const double* __restrict twiddleRe,
    const double* __restrict twiddleIm) {
  // Butterflies 1 apart: four groups of two per step, split by shuffles.
  {
    const Lanes tRe = broadcast(twiddleRe[1]);
    const Lanes tIm = broadcast(twiddleIm[1]);
    for (int i = 0; i < kFftSize; i += 8) {
      const Lanes re0 = load(re + i), re1 = load(re + i + 4);
      const Lanes im0 = load(im + i), im1 = load(im + i + 4);
      const Butterfly b = butterfly(
          __builtin_shufflevector(re0, re1, 0, 2, 4, 6), __builtin_shufflevector(im0, im1, 0, 2, 4, 6),
          __builtin_shufflevector(re0, re1, 1, 3, 5, 7), __builtin_shufflevector(im0, im1, 1, 3, 5, 7),
          tRe, tIm);
      store(re + i, __builtin_shufflevector(b.sumRe, b.differenceRe, 0, 4, 1, 5));
      store(re + i + 4, __builtin_shufflevector(b.sumRe, b.differenceRe, 2, 6, 3, 7));
      store(im + i, __builtin_shufflevector(b.sumIm, b.differenceIm, 0, 4, 1, 5));
      store(im + i + 4, __builtin_shufflevector(b.sumIm, b.differenceIm, 2, 6, 3, 7));
    }
  }
  // Butterflies 2 apart: two groups of four per step.
  {
    const Lanes tRe = Lanes{twiddleRe[2], twiddleRe[3], twiddleRe[2], twiddleRe[3]};
    const Lanes tIm = Lanes{twiddleIm[2], twiddleIm[3], twiddleIm[2], twiddleIm[3]};
    for (int i = 0; i < kFftSize; i += 8) {
      const Lanes re0 = load(re + i), re1 = load(re + i + 4);
      const Lanes im0 = load(im + i), im1 = load(im + i + 4);
      const Butterfly b = butterfly(
          __builtin_shufflevector(re0, re1, 0, 1, 4, 5), __builtin_shufflevector(im0, im1, 0, 1, 4, 5),
          __builtin_shufflevector(re0, re1, 2, 3, 6, 7), __builtin_shufflevector(im0, im1, 2, 3, 6, 7),
          tRe, tIm);
      store(re + i, __builtin_shufflevector(b.sumRe, b.differenceRe, 0, 1, 4, 5));
      store(re + i + 4, __builtin_shufflevector(b.sumRe, b.differenceRe, 2, 3, 6, 7));
      store(im + i, __builtin_shufflevector(b.sumIm, b.differenceIm, 0, 1, 4, 5));
      store(im + i + 4, __builtin_shufflevector(b.sumIm, b.differenceIm, 2, 3, 6, 7));
    }
  }
  // Butterflies 4 or more apart: four consecutive butterflies of a group per step.
  for (int half = 4; half < kFftSize; half *= 2) {
    for (int group = 0; group < kFftSize; group += 2 * half) {
      double* lowRe = re + group;
      double* lowIm = im + group;
      double* highRe = lowRe + half;
      double* highIm = lowIm + half;
      for (int k = 0; k < half; k += 4) {
        const Butterfly b = butterfly(load(lowRe + k), load(lowIm + k), load(highRe + k),
                                      load(highIm + k), load(twiddleRe + half + k),
                                      load(twiddleIm + half + k));
        store(lowRe + k, b.sumRe);
        store(lowIm + k, b.sumIm);
        store(highRe + k, b.differenceRe);
        store(highIm + k, b.differenceIm);
      }
    }
  }
}

}  // namespace

void FastTransform::runStages(double* re, double* im, Direction direction) const {
  const int slot = directionSlot(direction);
  runStagesKernel(re, im, twiddleRe_[slot], twiddleIm_[slot]);
}

}  // namespace roomstrip
