// Two channels' 1024-point transforms at once, one channel per SIMD lane.
//
// Arrays are lane-major: value n of lane c sits at index 2 * n + c, real and
// imaginary parts in separate arrays. Every lane performs exactly the
// operations, in the same order, of transformReference on its own channel,
// so each lane's results have the reference's bits. Nothing is shared
// between the lanes but the twiddles, which are the same for both.
#pragma once

#include <cstring>

#include "fft.h"

namespace roomstrip {

inline constexpr int kPairLanes = 2;

// One value of each lane. Element-wise operations on it are the scalar IEEE
// operations (SSE2 is part of every x86-64), so each lane computes exactly
// what the scalar code computes.
typedef double Pair __attribute__((vector_size(16)));

inline Pair loadPair(const double* from) {
  Pair value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

inline void storePair(double* to, Pair value) { std::memcpy(to, &value, sizeof value); }

class PairTransform {
 public:
  // Borrows the stage twiddles of `twiddles`, which must outlive this.
  explicit PairTransform(const FastTransform& twiddles);

  // Forward transform of the two windowed real signals window[n] * first[n]
  // and window[n] * second[n], n = 0..1023 in time order; the window
  // product is the reference's spectrum[n].re. On return values 0..512 of
  // re/im are the reference's bins 0..512; the other values are left
  // unspecified.
  void forwardWindowed(const double* window, const double* first, const double* second,
                       double* re, double* im) const;

  // Inverse transform (unscaled) of values already in bit-reversed order;
  // on return the real parts of all values are the reference's. The
  // imaginary parts are left unspecified.
  void inverseRealParts(double* re, double* im) const;

 private:
  const FastTransform& twiddles_;
  int quarterReversed_[kFftSize / 4];  // 10-bit reversals of 0..255
};

}  // namespace roomstrip
