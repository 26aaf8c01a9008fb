// PNG encoding of a cairo ARGB32 pixel buffer.
//
// Input: premultiplied alpha, one native-endian 32-bit word per pixel
// (alpha in the top byte), rows strideBytes apart, top row first.
// Output: an 8-bit RGBA PNG with straight (non-premultiplied) alpha, marked
// sRGB. Rows are converted one at a time, so no second full-size buffer is
// made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cameo {

// Speed versus size of the encoding. The defaults favour speed: title cards
// are mostly transparent and compress well at low zlib levels.
struct PngEncodeSettings {
  int zlibLevel = 2;
  int rowFilter = 0x10;  // PNG_FILTER_NONE 0x08, SUB 0x10, UP 0x20, ... or PNG_ALL_FILTERS
};

// Returns the PNG bytes, or nullopt when libpng fails or memory runs out.
std::optional<std::string> encodePremultipliedArgbAsPng(const uint8_t* pixels, int width, int height,
                                                        ptrdiff_t strideBytes,
                                                        const PngEncodeSettings& settings = {});

// Converts one row of premultiplied ARGB32 words to straight RGBA bytes,
// rounding each colour channel to the nearest value.
void unpremultiplyArgbRow(const uint32_t* argb, int width, uint8_t* rgba);

}  // namespace cameo
