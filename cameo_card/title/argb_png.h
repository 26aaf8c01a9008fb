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

// Speed versus size of the encoding. Title cards are mostly fully
// transparent rows, so zlib's run-length strategy (matches at distance 1 only)
// with the "up" filter compresses them as well as the default strategy at a
// fraction of the time; the level hardly matters with that strategy. Even so,
// deflating the raw rows is most of the card's cost (about 300 MB/s here).
struct PngEncodeSettings {
  int zlibLevel = 1;
  int rowFilter = 0x20;  // PNG_FILTER_NONE 0x08, SUB 0x10, UP 0x20, ... or PNG_ALL_FILTERS
  int zlibStrategy = 3;  // Z_DEFAULT_STRATEGY 0, Z_FILTERED 1, Z_RLE 3
};

// Returns the PNG bytes, or nullopt when libpng fails or memory runs out.
std::optional<std::string> encodePremultipliedArgbAsPng(const uint8_t* pixels, int width, int height,
                                                        ptrdiff_t strideBytes,
                                                        const PngEncodeSettings& settings = {});

// Converts one row of premultiplied ARGB32 words to straight RGBA bytes,
// rounding each colour channel to the nearest value.
void unpremultiplyArgbRow(const uint32_t* argb, int width, uint8_t* rgba);

}  // namespace cameo
