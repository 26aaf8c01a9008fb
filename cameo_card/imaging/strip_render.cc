#include "imaging/strip_render.h"

#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#include <emmintrin.h>
#endif

#include "imaging/worker_pool.h"

namespace cameo {

void premultiplyRow(const uint8_t* straight, int64_t pixels, float* premultiplied) {
  for (int64_t i = 0; i < pixels; ++i) {
    const float alpha = straight[i * 4 + 3];
    for (int c = 0; c < 3; ++c) premultiplied[i * 4 + c] = float(straight[i * 4 + c]) * alpha / kMax;
    premultiplied[i * 4 + 3] = alpha;
  }
}

void unpremultiplyRowOneByOne(const float* premultiplied, int64_t pixels, uint8_t* straight) {
  for (int64_t i = 0; i < pixels; ++i) {
    const float* p = premultiplied + i * 4;
    const float alpha = std::clamp(p[3], 0.0f, kMax);
    const float unpremultiply = alpha > 0 ? kMax / alpha : 0.0f;
    for (int c = 0; c < 3; ++c) straight[i * 4 + c] = toByte(p[c] * unpremultiply);
    straight[i * 4 + 3] = toByte(alpha);
  }
}

void toBytesOneByOne(const float* values, int64_t count, uint8_t* bytes) {
  for (int64_t i = 0; i < count; ++i) bytes[i] = toByte(values[i]);
}

// The vector forms use SSE2, which every x86-64 processor has, and the
// operations of toByte in the same order: clamped by max then min (for
// numbers what std::clamp gives), 0.5 added, truncated.
#if defined(__SSE2__)

namespace {

inline __m128i roundedClamped(__m128 values) {
  const __m128 clamped = _mm_min_ps(_mm_max_ps(values, _mm_setzero_ps()), _mm_set1_ps(kMax));
  return _mm_cvttps_epi32(_mm_add_ps(clamped, _mm_set1_ps(0.5f)));
}

// Sixteen 0..255 integers to bytes.
inline void storeBytes(__m128i a, __m128i b, __m128i c, __m128i d, uint8_t* out) {
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

// Four premultiplied pixels (rows r0..r3 of red, green, blue, alpha) to
// straight colour and clamped alpha, before rounding: one division serves
// the four of them.
inline void unpremultiplyFour(__m128& r0, __m128& r1, __m128& r2, __m128& r3) {
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // now red, green, blue and alpha of the four
  const __m128 alpha = _mm_min_ps(_mm_max_ps(r3, _mm_setzero_ps()), _mm_set1_ps(kMax));
  const __m128 scale = _mm_and_ps(_mm_cmpgt_ps(alpha, _mm_setzero_ps()), _mm_div_ps(_mm_set1_ps(kMax), alpha));
  r0 = _mm_mul_ps(r0, scale);
  r1 = _mm_mul_ps(r1, scale);
  r2 = _mm_mul_ps(r2, scale);
  r3 = alpha;
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
}

}  // namespace

void toBytes(const float* values, int64_t count, uint8_t* bytes) {
  int64_t i = 0;
  for (; i + 16 <= count; i += 16)
    storeBytes(roundedClamped(_mm_loadu_ps(values + i)), roundedClamped(_mm_loadu_ps(values + i + 4)),
               roundedClamped(_mm_loadu_ps(values + i + 8)), roundedClamped(_mm_loadu_ps(values + i + 12)), bytes + i);
  toBytesOneByOne(values + i, count - i, bytes + i);
}

void unpremultiplyRow(const float* premultiplied, int64_t pixels, uint8_t* straight) {
  int64_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const float* p = premultiplied + i * 4;
    __m128 p0 = _mm_loadu_ps(p), p1 = _mm_loadu_ps(p + 4), p2 = _mm_loadu_ps(p + 8), p3 = _mm_loadu_ps(p + 12);
    unpremultiplyFour(p0, p1, p2, p3);
    storeBytes(roundedClamped(p0), roundedClamped(p1), roundedClamped(p2), roundedClamped(p3), straight + i * 4);
  }
  unpremultiplyRowOneByOne(premultiplied + i * 4, pixels - i, straight + i * 4);
}

#else

void toBytes(const float* values, int64_t count, uint8_t* bytes) { toBytesOneByOne(values, count, bytes); }
void unpremultiplyRow(const float* premultiplied, int64_t pixels, uint8_t* straight) {
  unpremultiplyRowOneByOne(premultiplied, pixels, straight);
}

#endif

void forStripsInParallel(int64_t height, const std::function<void(int64_t, int64_t)>& fn) {
  const int64_t strips = (height + kStripRows - 1) / kStripRows;
  runInParallel(strips, 0, [&](int64_t strip, int) {
    const int64_t first = strip * kStripRows;
    fn(first, std::min(kStripRows, height - first));
  });
}

void renderStraightRgba8(const RenderNode& node, const PixelArea& area, uint8_t* out) {
  if (area.isEmpty()) return;
  const bool opaque = node.isOpaque();
  // Not zeroed first: every node fills all of the area it is asked for.
  const std::unique_ptr<float[]> pixels(new float[size_t(std::min(kStripRows, area.height) * area.width * kChannels)]);
  // Strips from the top, the order of the output rows.
  for (int64_t done = 0; done < area.height; done += kStripRows) {
    const int64_t rows = std::min(kStripRows, area.height - done);
    const PixelArea strip{area.x, area.y + area.height - done - rows, area.width, rows};
    node.render(strip, pixels.get());
    uint8_t* to = out + done * area.width * kChannels;
    if (opaque) {
      toBytes(pixels.get(), strip.pixelCount() * kChannels, to);
      continue;
    }
    unpremultiplyRow(pixels.get(), strip.pixelCount(), to);
  }
}

}  // namespace cameo
