/*
 * Has libvips encode an image in memory and returns the bytes as a string.
 */
#include "imaging/encoded_test_image.h"

#include <memory>

namespace cameo {

std::string encodedByLibvips(const vips::VImage& image, const char* suffix, vips::VOption* options) {
  void* buffer = nullptr;
  size_t size = 0;
  image.write_to_buffer(suffix, &buffer, &size, options);
  // The buffer comes from GLib's allocator, so g_free releases it, even if building the string
  // throws.
  const std::unique_ptr<void, void (*)(void*)> owned(buffer, g_free);
  return std::string(static_cast<const char*>(buffer), size);
}

}  // namespace cameo
