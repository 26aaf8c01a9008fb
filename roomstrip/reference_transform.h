// The plain 1024-point complex transform: iterative radix-2, decimation in
// time. It defines the filter's bits; every faster transform must reproduce
// its results exactly.
//
// The forward (sign -1) and inverse (sign +1, unscaled) transforms run the
// same steps. Each stage takes one combined sine-and-cosine evaluation and
// advances its twiddle by repeated complex multiplication, restarting at 1 in
// every group. The output must be the same bits on every machine, so the
// order of every sum and product is fixed: build with -ffp-contract=off and
// never with fast-math.
#pragma once

#include "frame_sizes.h"

namespace roomstrip {

struct Complex {
  double re;
  double im;
};

enum class Direction { kForward = -1, kInverse = 1 };

// In-place transform of kFftSize values, bit-reversal permutation included.
void transformReference(Complex* spectrum, Direction direction);

// The transform's first step: swaps each value with the one at the 10-bit
// reversal of its index.
void bitReversePermute(Complex* spectrum);

// Fills table[i] with the 10-bit reversal of i, by the same counter walk the
// transform's permutation uses.
void bitReversalTable(int* table);

// sin and cos of the stage's rotation angle (sign * 2pi) / stageLength.
void stageRotation(Direction direction, int stageLength, double* sine, double* cosine);

// The twiddles of every stage end to end, by the reference's own recurrence
// run once instead of once per group: the stage whose butterflies are h
// apart (h = 1, 2, ..., 512) uses entries h to 2h - 1, and entry h + k is
// the twiddle the reference applies to the k-th butterfly of each group.
// Entry 0 is unused (zero).
void stageTwiddles(Direction direction, double* re, double* im);

}  // namespace roomstrip
