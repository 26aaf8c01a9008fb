// From cairo's pixel layout to the one PNG files and our images hold.
//
// Input: premultiplied alpha, one native-endian 32-bit word per pixel
// (alpha in the top byte). Output: 8-bit RGBA with straight
// (non-premultiplied) alpha.
#pragma once

#include <cstdint>

namespace cameo {

// Converts one row of premultiplied ARGB32 words to straight RGBA bytes,
// rounding each colour channel to the nearest value. `rgba` may be the same
// memory as `argb`: a row is converted in place.
void unpremultiplyArgbRow(const uint32_t* argb, int width, uint8_t* rgba);

}  // namespace cameo
