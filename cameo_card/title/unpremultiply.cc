#include "title/unpremultiply.h"

#include <algorithm>
#include <cstring>

namespace cameo {

void unpremultiplyArgbRow(const uint32_t* argb, int width, uint8_t* rgba) {
  // Each word is read before the four bytes in its place are written, so the
  // conversion may run in place.
  for (int x = 0; x < width; ++x, rgba += 4) {
    const uint32_t pixel = argb[x];
    const uint32_t alpha = pixel >> 24;
    if (alpha == 0) {
      std::memset(rgba, 0, 4);
      continue;
    }
    const uint32_t red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
    if (alpha == 0xFF) {
      rgba[0] = static_cast<uint8_t>(red);
      rgba[1] = static_cast<uint8_t>(green);
      rgba[2] = static_cast<uint8_t>(blue);
    } else {
      // min() guards against a colour above its alpha, which cairo never makes.
      rgba[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (red * 255 + alpha / 2) / alpha));
      rgba[1] = static_cast<uint8_t>(std::min<uint32_t>(255, (green * 255 + alpha / 2) / alpha));
      rgba[2] = static_cast<uint8_t>(std::min<uint32_t>(255, (blue * 255 + alpha / 2) / alpha));
    }
    rgba[3] = static_cast<uint8_t>(alpha);
  }
}

}  // namespace cameo
