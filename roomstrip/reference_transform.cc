/*
 * Transforms in place: the permutation puts the input in bit-reversed order, then butterfly stages
 * double the block length from 2 to kFftSize. Both permutation routines walk the same counter, and
 * the twiddle table repeats the transform's recurrence, so its entries carry the same rounding.
 * Nothing is kept between calls.
 */
#include "reference_transform.h"

#include <cmath>
#include <utility>

namespace roomstrip {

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
    // Adds 1 to j with the carry running from the top bit downwards: set bits are cleared until a
    // clear one takes it. From j = 512, i = 2 gives 256 and i = 3 gives 768.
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
    // Both i and j are visited, so without this test the second visit would undo the swap.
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
        // Both new parts are computed from the old twiddle before the assignment.
        twiddle = Complex{twiddle.re * cosine - twiddle.im * sine,
                          twiddle.re * sine + twiddle.im * cosine};
      }
    }
  }
}

void stageTwiddles(Direction direction, double* re, double* im) {
  re[0] = 0.0;  // unused slot
  im[0] = 0.0;
  for (int half = 1; half < kFftSize; half *= 2) {
    double sine, cosine;
    stageRotation(direction, 2 * half, &sine, &cosine);
    double twiddleRe = 1.0, twiddleIm = 0.0;
    for (int k = 0; k < half; ++k) {
      re[half + k] = twiddleRe;
      im[half + k] = twiddleIm;
      // nextIm still needs the old twiddleRe, hence the temporaries.
      const double nextRe = twiddleRe * cosine - twiddleIm * sine;
      const double nextIm = twiddleRe * sine + twiddleIm * cosine;
      twiddleRe = nextRe;
      twiddleIm = nextIm;
    }
  }
}

}  // namespace roomstrip
