// The two plain images the segmentation engine exchanges with the rest of the
// program: an RGB photograph and a one-byte-per-pixel person mask. Both run
// top row first, like the photograph's own rows.
#pragma once

#include <cstdint>
#include <vector>

namespace cameo {

// 0 is background; higher is more certainly person. Each row holds
// bytesPerRow bytes, of which only the first `width` belong to pixels.
struct PersonMask {
  int64_t width = 0, height = 0, bytesPerRow = 0;
  std::vector<uint8_t> bytes;
};

// Interleaved 8-bit RGB, tightly packed: pixels.size() == width * height * 3.
struct RgbImage {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

}  // namespace cameo
