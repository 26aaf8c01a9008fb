#include "imaging/photo_decoder.h"

#include <vips/vips8>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "imaging/image.h"
#include "imaging/imaging_error.h"
#include "imaging/jpeg_scan_check.h"
#include "imaging/source_nodes.h"
#include "imaging/strip_render.h"

namespace cameo {

using vips::VError;
using vips::VImage;

namespace {

// Loaders trusted with photographs from outside. Everything else libvips can
// read (document formats, general-purpose fallbacks, raw matrices) is refused.
constexpr std::array<std::string_view, 9> kPhotoLoaders = {
    "VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",   "VipsForeignLoadWebpBuffer",
    "VipsForeignLoadHeifBuffer", "VipsForeignLoadTiffBuffer",  "VipsForeignLoadNsgifBuffer",
    "VipsForeignLoadGifBuffer",  "VipsForeignLoadJp2kBuffer",  "VipsForeignLoadJxlBuffer",
};

std::string vipsMessage(const VError& error) {
  std::string text = error.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

[[noreturn]] void throwResampleError(int width, int height, const VError& error) {
  vips_error_clear();
  throw ImagingError("cannot resample the image to " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                     vipsMessage(error));
}

// How an image's pixels may be pulled from the library: in row order on
// one thread when its pipeline starts at a loader that reads the file once
// from the top (asked for rows it has passed, it fails), or strip by strip
// on every core when it starts from memory.
enum class Reading { kInRowOrder, kInParallel };

// Computes an image's pixels into `out` (its rows top to bottom, tightly
// packed, in the image's own format), a region per strip, each region's
// status checked. The library's own sink to memory can report success
// although a worker's tile failed (a race in its thread pool: a PNG cut
// short came back with zeroed rows and no error in up to nine decodes of
// ten), so it is not used for pixels that must be right or fail.
// Throws VError with the library's message for the first strip that fails.
void computePixels(const VImage& image, uint8_t* out, Reading reading) {
  VipsImage* const in = image.get_image();
  const size_t rowBytes = size_t(VIPS_IMAGE_SIZEOF_LINE(in));
  std::atomic<bool> failed = false;
  std::mutex messageLock;
  std::string message;
  auto strip = [&](int64_t firstRow, int64_t rowCount) {
    if (failed) return;
    const std::unique_ptr<VipsRegion, void (*)(void*)> region(vips_region_new(in), g_object_unref);
    VipsRect rect{0, int(firstRow), in->Xsize, int(rowCount)};
    if (vips_region_prepare(region.get(), &rect) != 0) {
      std::lock_guard lock(messageLock);
      if (!failed.exchange(true)) message = vips_error_buffer();
      return;
    }
    for (int64_t row = firstRow; row < firstRow + rowCount; ++row)
      std::memcpy(out + size_t(row) * rowBytes, VIPS_REGION_ADDR(region.get(), 0, int(row)), rowBytes);
  };
  if (reading == Reading::kInParallel) {
    forStripsInParallel(in->Ysize, strip);
  } else {
    for (int64_t first = 0; first < in->Ysize && !failed; first += kStripRows)
      strip(first, std::min<int64_t>(kStripRows, in->Ysize - first));
  }
  if (failed) {
    vips_error_clear();
    throw VError(message.empty() ? "the image's pixels could not be computed" : message);
  }
}

// The pixels as bytes, written straight into the vector returned: a copy
// made by the library and copied again would touch twice the fresh memory.
std::vector<uint8_t> toBytes(const VImage& image, Reading reading) {
  const VImage bytesImage = image.cast(VIPS_FORMAT_UCHAR);  // the buffer's format, whatever the caller made
  std::vector<uint8_t> bytes(size_t(bytesImage.width()) * size_t(bytesImage.height()) * size_t(bytesImage.bands()));
  computePixels(bytesImage, bytes.data(), reading);
  return bytes;
}

// A JPEG that a shrinking decode would read at full size anyway (the loader
// only shrinks by 2 or more once the whole reduction reaches 4), with no
// profile to apply, shrinks to the same bytes from its decoded pixels: the
// same resampling of the same sRGB values. For such a photograph the guide
// and the layers share one full decode.
bool shrinksAlikeFromDecoded(const VImage& header, const char* loader, int newWidth, int newHeight) {
  constexpr double kLoaderShrinkStarts = 4;
  return std::string_view(loader) == "VipsForeignLoadJpegBuffer" && header.get_typeof(VIPS_META_ICC_NAME) == 0 &&
         header.bands() == 3 && header.format() == VIPS_FORMAT_UCHAR &&
         header.interpretation() == VIPS_INTERPRETATION_sRGB && newWidth > 0 && newHeight > 0 &&
         double(header.width()) / newWidth < kLoaderShrinkStarts && double(header.height()) / newHeight < kLoaderShrinkStarts;
}

// The decoded straight RGBA pixels' colour resampled to width x height,
// as the shrinking decode resamples a photograph it reads at full size.
std::vector<uint8_t> shrunkFromDecoded(const PixelBuffer& rgba, int width, int height, int newWidth, int newHeight) {
  VImage colour = VImage::new_from_memory(const_cast<uint8_t*>(rgba.data()), rgba.size(), width, height, 4, VIPS_FORMAT_UCHAR)
                      .extract_band(0, VImage::option()->set("n", 3));
  return toBytes(colour.resize(double(newWidth) / width, VImage::option()->set("vscale", double(newHeight) / height)),
                 Reading::kInParallel);
}

// Any photograph as 8-bit sRGB RGBA: embedded profiles applied, grey,
// palette, CMYK and 16-bit images converted, alpha kept.
VImage toSrgbRgba(VImage image) {
  if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
    try {
      image = image.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
    } catch (const VError&) {
      vips_error_clear();  // a broken profile: fall back to the plain conversion below
    }
  }
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  if (image.bands() == 3) image = image.bandjoin_const({255});
  if (image.bands() > 4) image = image.extract_band(0, VImage::option()->set("n", 4));
  return image;
}

// The photograph's pixels as straight sRGB RGBA. The loader is read once,
// in row order; a photograph already in 8-bit sRGB without a profile (most
// of them) is read straight into the buffer and widened to RGBA in place,
// any other is read into memory as stored and converted on every core.
PixelBuffer decodedRgba(const VImage& header) {
  const int width = header.width(), height = header.height();
  PixelBuffer pixels(size_t(width) * size_t(height) * 4);
  const bool plainRgb = header.bands() == 3 && header.format() == VIPS_FORMAT_UCHAR &&
                        header.interpretation() == VIPS_INTERPRETATION_sRGB && header.get_typeof(VIPS_META_ICC_NAME) == 0;
  if (plainRgb) {
    uint8_t* const bytes = pixels.data();
    computePixels(header, bytes, Reading::kInRowOrder);
    // From the last pixel back, so no RGB value is overwritten before it moves.
    for (size_t i = size_t(width) * size_t(height); i-- > 0;) {
      bytes[i * 4 + 3] = 255;
      bytes[i * 4 + 2] = bytes[i * 3 + 2];
      bytes[i * 4 + 1] = bytes[i * 3 + 1];
      bytes[i * 4 + 0] = bytes[i * 3 + 0];
    }
    return pixels;
  }
  std::vector<uint8_t> stored(VIPS_IMAGE_SIZEOF_IMAGE(header.get_image()));
  computePixels(header, stored.data(), Reading::kInRowOrder);
  VImage inMemory = VImage::new_from_memory(stored.data(), stored.size(), width, height, header.bands(), header.format())
                        .copy(VImage::option()->set("interpretation", header.interpretation()));
  if (header.get_typeof(VIPS_META_ICC_NAME) != 0) {
    const void* profile = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(header.get_image(), VIPS_META_ICC_NAME, &profile, &length) == 0)
      vips_image_set_blob_copy(inMemory.get_image(), VIPS_META_ICC_NAME, profile, length);
  }
  computePixels(toSrgbRgba(inMemory), pixels.data(), Reading::kInParallel);
  return pixels;
}

std::vector<uint8_t> rgbBytes(const VImage& rgba, Reading reading) {
  return toBytes(rgba.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR), reading);
}

}  // namespace

void initImaging() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("cameo-card") != 0) throw ImagingError("cannot start the imaging library: " + std::string(vips_error_buffer()));
    vips_block_untrusted_set(TRUE);
    // Blocking untrusted loaders also blocks these two photo formats.
    vips_operation_block_set("VipsForeignLoadJp2k", FALSE);
    vips_operation_block_set("VipsForeignLoadJxl", FALSE);
    // Every decode is a fresh pipeline; keeping old operations only holds memory.
    vips_cache_set_max(0);
  });
}

RenderNodePtr decodePhotoNode(std::shared_ptr<const std::string> encodedBytes, int* orientation) {
  initImaging();
  if (!encodedBytes || encodedBytes->empty()) return nullptr;
  const char* loader = vips_foreign_find_load_buffer(encodedBytes->data(), encodedBytes->size());
  if (loader == nullptr) {
    vips_error_clear();
    return nullptr;
  }
  if (std::find(kPhotoLoaders.begin(), kPhotoLoaders.end(), std::string_view(loader)) == kPhotoLoaders.end())
    return nullptr;
  // A JPEG cut short and closed again decodes, leniently, into grey rows that
  // the person search would take for the photograph; it is damaged, and
  // refused here with the photographs that do not decode at all.
  if (std::string_view(loader) == "VipsForeignLoadJpegBuffer" && !jpegPictureDataComplete(*encodedBytes)) return nullptr;
  try {
    // Sequential: the pixels are read once, in order, into the node's own
    // copy; random access would make the loader keep a second full copy.
    // A file cut short fails its decode: left lenient, the loader fills the
    // missing rows with black and the person search reports "no person"
    // on a photograph it never saw.
    VImage header = VImage::new_from_buffer(
        encodedBytes->data(), encodedBytes->size(), "",
        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    const int64_t width = header.width(), height = header.height();
    if (orientation) {
      const int recorded = vips_image_get_orientation(header.get_image());
      *orientation = recorded >= 1 && recorded <= 8 ? recorded : 1;
    }
    auto decodePixels = [header, encodedBytes]() {
      try {
        return decodedRgba(header);
      } catch (const VError& error) {
        vips_error_clear();
        throw ImagingError("cannot decode the photograph: " + vipsMessage(error));
      }
    };
    // Shrunk while decoding where the format allows: a 36-megapixel JPEG is
    // never fully decoded just to be made small.
    auto decodeShrunk = [header, loader, encodedBytes](int newWidth, int newHeight, const FullPixels& decoded) {
      initImaging();
      if (shrinksAlikeFromDecoded(header, loader, newWidth, newHeight)) {
        const PixelBuffer& pixels = decoded();
        try {
          return shrunkFromDecoded(pixels, header.width(), header.height(), newWidth, newHeight);
        } catch (const VError& error) {
          throwResampleError(newWidth, newHeight, error);
        }
      }
      try {
        std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(
            vips_blob_new(nullptr, encodedBytes->data(), encodedBytes->size()),
            [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
        return rgbBytes(toSrgbRgba(VImage::thumbnail_buffer(
            blob.get(), newWidth,
            VImage::option()
                ->set("height", newHeight)
                ->set("size", VIPS_SIZE_FORCE)
                ->set("no_rotate", true)
                ->set("option_string", "fail_on=truncated"))),
                        Reading::kInRowOrder);
      } catch (const VError& error) {
        throwResampleError(newWidth, newHeight, error);
      }
    };
    return makeDeferredPixelsNode({0, 0, double(width), double(height)}, !header.has_alpha(), decodePixels, decodeShrunk);
  } catch (const VError&) {
    vips_error_clear();
    return nullptr;
  }
}

std::vector<uint8_t> resizeRgbaToRgb8(std::vector<uint8_t> rgba, int64_t width, int64_t height, int newWidth,
                                      int newHeight) {
  initImaging();
  try {
    VImage source = VImage::new_from_memory(rgba.data(), rgba.size(), int(width), int(height), 4, VIPS_FORMAT_UCHAR);
    VImage resized = source.resize(double(newWidth) / double(width),
                                   VImage::option()->set("vscale", double(newHeight) / double(height)));
    if (resized.width() != newWidth || resized.height() != newHeight)
      resized = resized.embed(0, 0, newWidth, newHeight, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return rgbBytes(resized, Reading::kInParallel);
  } catch (const VError& error) {
    throwResampleError(newWidth, newHeight, error);
  }
}

std::vector<uint8_t> resampleRgb8(const uint8_t* pixels, int width, int height, int newWidth, int newHeight) {
  initImaging();
  try {
    VImage source = VImage::new_from_memory(const_cast<uint8_t*>(pixels), size_t(width) * height * 3, width, height, 3,
                                            VIPS_FORMAT_UCHAR);
    VImage resized = source.resize(double(newWidth) / width,
                                   VImage::option()->set("vscale", double(newHeight) / height));
    if (resized.width() != newWidth || resized.height() != newHeight)
      resized = resized.embed(0, 0, newWidth, newHeight, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return toBytes(resized.cast(VIPS_FORMAT_UCHAR), Reading::kInParallel);
  } catch (const VError& error) {
    vips_error_clear();
    throw ImagingError("cannot resample an RGB buffer to " + std::to_string(newWidth) + "x" + std::to_string(newHeight) +
                       ": " + vipsMessage(error));
  }
}

}  // namespace cameo
