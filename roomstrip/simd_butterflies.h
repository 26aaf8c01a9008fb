// SIMD building blocks of the channel transform kernels: vectors of 2, 4 or
// 8 doubles (SSE2, AVX2, AVX-512), the radix-2 butterfly, lane reversal, a
// square transpose and the square root.
//
// Element-wise operations on these vectors are the scalar IEEE operations,
// so a lane computes exactly what the reference computes for its value, as
// long as the code is built with -ffp-contract=off (no fused multiply-add).
//
// Included only by the kernel sources, each built for its own instruction
// set; everything here is internal to the including file so that no copy
// built for a wider instruction set can stand in for another.
#pragma once

#include <immintrin.h>

#include <cstring>

// The helpers are always inlined into one kernel, so the note about vector
// argument passing across instruction sets does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace roomstrip {
namespace {

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

template <typename V>
inline constexpr int kLanes = sizeof(V) / sizeof(double);

#define ROOMSTRIP_INLINE __attribute__((always_inline)) inline

template <typename V>
ROOMSTRIP_INLINE V load(const double* from) {
  V value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

template <typename V>
ROOMSTRIP_INLINE void store(double* to, V value) {
  std::memcpy(to, &value, sizeof value);
}

template <typename V>
ROOMSTRIP_INLINE V splat(double value) {
  return V{} + value;
}

template <typename V>
struct Butterfly {
  V sumRe, sumIm, differenceRe, differenceIm;
};

// y = p * t; x + y and x - y, term for term as the reference writes them.
template <typename V>
ROOMSTRIP_INLINE Butterfly<V> butterfly(V xRe, V xIm, V pRe, V pIm, V tRe, V tIm) {
  const V yRe = pRe * tRe - pIm * tIm;
  const V yIm = pRe * tIm + pIm * tRe;
  return Butterfly<V>{xRe + yRe, xIm + yIm, xRe - yRe, xIm - yIm};
}

// In place on arrays of values: x[a], x[b] become the sum and the difference.
template <typename V>
ROOMSTRIP_INLINE void butterflyInPlace(V* re, V* im, int a, int b, V tRe, V tIm) {
  const Butterfly<V> r = butterfly(re[a], im[a], re[b], im[b], tRe, tIm);
  re[a] = r.sumRe;
  im[a] = r.sumIm;
  re[b] = r.differenceRe;
  im[b] = r.differenceIm;
}

// The real part of p * t, as the butterfly computes it.
template <typename V>
ROOMSTRIP_INLINE V productRe(V pRe, V pIm, V tRe, V tIm) {
  return pRe * tRe - pIm * tIm;
}

ROOMSTRIP_INLINE Double2 reverseLanes(Double2 v) { return __builtin_shufflevector(v, v, 1, 0); }
ROOMSTRIP_INLINE Double4 reverseLanes(Double4 v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }
ROOMSTRIP_INLINE Double8 reverseLanes(Double8 v) {
  return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Rows become columns: on return x[c] lane r holds what x[r] lane c held.
ROOMSTRIP_INLINE void transpose(Double2* x) {
  const Double2 a = __builtin_shufflevector(x[0], x[1], 0, 2);
  const Double2 b = __builtin_shufflevector(x[0], x[1], 1, 3);
  x[0] = a;
  x[1] = b;
}

ROOMSTRIP_INLINE void transpose(Double4* x) {
  const Double4 t0 = __builtin_shufflevector(x[0], x[1], 0, 4, 2, 6);
  const Double4 t1 = __builtin_shufflevector(x[0], x[1], 1, 5, 3, 7);
  const Double4 t2 = __builtin_shufflevector(x[2], x[3], 0, 4, 2, 6);
  const Double4 t3 = __builtin_shufflevector(x[2], x[3], 1, 5, 3, 7);
  x[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  x[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  x[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  x[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

ROOMSTRIP_INLINE void transpose(Double8* x) {
  Double8 t[8], u[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; r += 2) {
    t[r] = __builtin_shufflevector(x[r], x[r + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    t[r + 1] = __builtin_shufflevector(x[r], x[r + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  // u[q] holds columns q and q + 4 of four rows.
#pragma GCC unroll 8
  for (int r = 0; r < 8; r += 4) {
    u[r + 0] = __builtin_shufflevector(t[r], t[r + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[r + 2] = __builtin_shufflevector(t[r], t[r + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[r + 1] = __builtin_shufflevector(t[r + 1], t[r + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[r + 3] = __builtin_shufflevector(t[r + 1], t[r + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
#pragma GCC unroll 8
  for (int c = 0; c < 4; ++c) {
    x[c] = __builtin_shufflevector(u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    x[c + 4] = __builtin_shufflevector(u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// Correctly rounded, like std::sqrt.
ROOMSTRIP_INLINE Double2 squareRoot(Double2 v) { return Double2(_mm_sqrt_pd(__m128d(v))); }
#ifdef __AVX__
ROOMSTRIP_INLINE Double4 squareRoot(Double4 v) { return Double4(_mm256_sqrt_pd(__m256d(v))); }
#endif
#ifdef __AVX512F__
ROOMSTRIP_INLINE Double8 squareRoot(Double8 v) { return Double8(_mm512_maskz_sqrt_pd(0xFF, __m512d(v))); }
#endif

}  // namespace
}  // namespace roomstrip
