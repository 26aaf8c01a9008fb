// 1024-point complex transform: iterative radix-2, decimation in time.
//
// The forward (sign -1) and inverse (sign +1, unscaled) transforms run the
// same steps. Each stage takes one combined sine-and-cosine evaluation and
// advances its twiddle by repeated complex multiplication, restarting at 1 in
// every group. The output must be the same bits on every machine, so the
// order of every sum and product is fixed: build with -ffp-contract=off and
// never with fast-math.
//
// Two forms give identical bits:
//  - transformReference: the plain in-place loop on interleaved values.
//  - FastTransform: split real/imaginary arrays, each stage's twiddle
//    sequence computed once by the same recurrence, and independent
//    butterflies run in SIMD lanes with the same operations.
#pragma once

namespace roomstrip {

inline constexpr int kFftSize = 1024;
inline constexpr int kFftBits = 10;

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

// Which results of a fast transform the caller will read; the others are
// left unspecified and their arithmetic is skipped.
enum class Outputs {
  kAll,
  kLowerHalf,  // values 0..512, both parts (the bins the gain rule sees)
  kRealParts,  // real parts of all values (what the overlap-add uses)
};

class FastTransform {
 public:
  FastTransform();

  // Runs the ten butterfly stages on split arrays of kFftSize values that the
  // caller has already placed in bit-reversed order (see bitReversalTable).
  // re and im must not overlap. The results named by `outputs` have the same
  // bits as transformReference's.
  void runStages(double* re, double* im, Direction direction,
                 Outputs outputs = Outputs::kAll) const;

  // The stage whose butterflies are h apart (h = 1, 2, ..., 512) uses
  // entries h to 2h - 1: the reference's twiddle sequence for that stage.
  const double* twiddleRe(Direction direction) const;
  const double* twiddleIm(Direction direction) const;

 private:
  // Per direction, the twiddles of every stage end to end: the stage whose
  // butterflies are h apart (h = 1, 2, ..., 512) uses entries h to 2h - 1.
  alignas(64) double twiddleRe_[2][kFftSize];
  alignas(64) double twiddleIm_[2][kFftSize];
};

}  // namespace roomstrip
