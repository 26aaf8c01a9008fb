/*
 * Encodes by having libpng pull one converted row at a time through a reused buffer and append its
 * output to a string. encodePremultipliedArgbAsPng owns the string, the row buffer and the
 * PngWriter, and writeRows makes the libpng calls that can fail. A libpng error jumps back into
 * writeRows, which returns false, and the caller then drops the partial bytes and returns nullopt.
 */
#include "title/argb_png.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace cameo {
namespace {

// Owns libpng's write and info structures.
class PngWriter {
 public:
  // Either create call can return null. The object is still valid to destroy then, but ok() must
  // be checked before png() or info() is used.
  PngWriter() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngWriter() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
  // A copy would destroy the same libpng structures twice.
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  bool ok() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  // libpng's errors unwind to the setjmp in writeRows; nothing is printed.
  static void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
  static void onWarning(png_structp, png_const_charp) {}

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

void appendToString(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  bool appended = true;
  // A C++ exception must not travel through libpng's C frames, so it is caught here and turned
  // into a libpng error.
  try {
    out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    appended = false;
  }
  // Outside the handler: png_error longjmps, which must not cross a live catch.
  if (!appended) png_error(png, "out of memory for PNG bytes");
}

// Given no flush function, libpng would fall back to one that treats the io pointer as a FILE, and
// here it is a string.
void flushNothing(png_structp) {}

// Everything between setjmp and a possible longjmp back to it lives in this
// frame's caller or in plain values, so the jump skips no destructor.
bool writeRows(const PngWriter& writer, const uint8_t* pixels, int width, int height, ptrdiff_t strideBytes,
               const PngEncodeSettings& settings, uint8_t* rowBuffer) {
  png_structp png = writer.png();
  png_infop info = writer.info();
  // setjmp returns 0 on the direct call and nonzero when onError jumps back, so a failure in the
  // libpng calls below ends here.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  // The compression and filter settings have to be in place before the first row is written.
  png_set_compression_level(png, settings.zlibLevel);
  png_set_compression_strategy(png, settings.zlibStrategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.rowFilter);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // Each row is read as 32-bit words, so pixels and strideBytes must keep row starts 4-byte
    // aligned.
    unpremultiplyArgbRow(reinterpret_cast<const uint32_t*>(pixels + y * strideBytes), width, rowBuffer);
    png_write_row(png, rowBuffer);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

void unpremultiplyArgbRow(const uint32_t* argb, int width, uint8_t* rgba) {
  for (int x = 0; x < width; ++x, rgba += 4) {
    const uint32_t pixel = argb[x];
    const uint32_t alpha = pixel >> 24;
    // Handled apart because the division below would be by zero; any colour bits left in the pixel
    // are dropped.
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
      // Adding alpha / 2 rounds to nearest: 175 at alpha 204 is (44625 + 102) / 204 = 219, where
      // plain truncation of 218.75 would give 218.
      rgba[1] = static_cast<uint8_t>(std::min<uint32_t>(255, (green * 255 + alpha / 2) / alpha));
      rgba[2] = static_cast<uint8_t>(std::min<uint32_t>(255, (blue * 255 + alpha / 2) / alpha));
    }
    rgba[3] = static_cast<uint8_t>(alpha);
  }
}

std::optional<std::string> encodePremultipliedArgbAsPng(const uint8_t* pixels, int width, int height,
                                                        ptrdiff_t strideBytes,
                                                        const PngEncodeSettings& settings) {
  // The product is taken in ptrdiff_t so a large width does not overflow int. A negative stride is
  // refused too.
  if (!pixels || width <= 0 || height <= 0 || strideBytes < 4 * static_cast<ptrdiff_t>(width))
    return std::nullopt;
  try {
    // The buffer and the string live in this frame, not in writeRows, so a jump out of libpng
    // leaves their destructors to run normally.
    std::vector<uint8_t> rowBuffer(4 * static_cast<size_t>(width));
    std::string out;
    PngWriter writer;
    if (!writer.ok()) return std::nullopt;
    png_set_write_fn(writer.png(), &out, appendToString, flushNothing);
    if (!writeRows(writer, pixels, width, height, strideBytes, settings, rowBuffer.data())) return std::nullopt;
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace cameo
