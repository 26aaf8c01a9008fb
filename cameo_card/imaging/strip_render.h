#pragma once
// Walking a recipe in strips of rows, and the conversions between the
// recipe's premultiplied float pixels and straight 8-bit RGBA.

#include <algorithm>
#include <cstdint>
#include <functional>

#include "imaging/render_node.h"

namespace cameo {

// Rows computed at a time when a whole image is walked: small enough that
// every node's scratch buffer stays in the low megabytes.
constexpr int64_t kStripRows = 32;

// Nearest 8-bit value of a 0..255 float, clamped (halves round up). Plain
// arithmetic, so the loops around it vectorise.
inline uint8_t toByte(float value) { return uint8_t(std::clamp(value, 0.0f, kMax) + 0.5f); }

// Straight 8-bit RGBA to premultiplied floats, `pixels` pixels of a row.
void premultiplyRow(const uint8_t* straight, int64_t pixels, float* premultiplied);

// toByte of `count` values, several at a time (the bytes of toByte to the bit).
void toBytes(const float* values, int64_t count, uint8_t* bytes);

// Premultiplied floats to straight 8-bit RGBA. Alpha is clamped to 0..255
// first and the colour divided by that same alpha, so a pixel that is
// slightly over full scale comes out opaque with its colour; clear pixels
// come out all zero. Several pixels at a time.
void unpremultiplyRow(const float* premultiplied, int64_t pixels, uint8_t* straight);

// The same conversions a value at a time: the plain forms the vector ones
// must match bit for bit.
void toBytesOneByOne(const float* values, int64_t count, uint8_t* bytes);
void unpremultiplyRowOneByOne(const float* premultiplied, int64_t pixels, uint8_t* straight);

// Runs fn(firstRow, rowCount) over strips of `height` rows (the first strip
// starts at row 0) on every core. Rethrows the first strip's error, if any.
void forStripsInParallel(int64_t height, const std::function<void(int64_t firstRow, int64_t rowCount)>& fn);

// Straight 8-bit RGBA of an area, top row first, computed strip by strip.
void renderStraightRgba8(const RenderNode& node, const PixelArea& area, uint8_t* out);

}  // namespace cameo
