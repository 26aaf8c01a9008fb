#pragma once
// Test support: a libvips image as the bytes of a file its saver writes, for
// fixtures that must go through the decoder as a photograph would.

#include <vips/vips8>

#include <string>

namespace cameo {

// `suffix` picks the saver (".png", ".jpg", ...); `options` are the saver's.
std::string encodedByLibvips(const vips::VImage& image, const char* suffix, vips::VOption* options = nullptr);

}  // namespace cameo
