// Test helper: decodes PNG bytes with libpng, an independent reader, into
// straight 8-bit RGBA, top row first. libpng checks the CRC of every critical
// chunk and the zlib stream's checksum as it reads the image in full.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cameo {

struct DecodedPng {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

inline std::optional<DecodedPng> decodePngWithLibpng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  DecodedPng decoded;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

}  // namespace cameo
