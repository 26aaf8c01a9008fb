#include "imaging/image.h"

#include <malloc.h>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

#include "imaging/png_writer.h"
#include "imaging/render_nodes.h"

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

std::vector<uint8_t> toBytes(const VImage& image) {
  size_t size = 0;
  std::unique_ptr<void, void (*)(void*)> memory(image.write_to_memory(&size), g_free);
  const auto* bytes = static_cast<const uint8_t*>(memory.get());
  return std::vector<uint8_t>(bytes, bytes + size);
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

const Rect kNoExtent{};

Rect visibleExtent(const RenderNode& node) { return node.isClear() ? kNoExtent : node.extent; }

void requireFinite(const RenderNode& node) {
  if (node.extent.isInfinite() || node.extent.isEmpty())
    throw ImagingError("cannot render an image without a finite, non-empty extent");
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

std::optional<Image> Image::decode(std::shared_ptr<const std::string> encodedBytes) {
  initImaging();
  if (!encodedBytes || encodedBytes->empty()) return std::nullopt;
  const char* loader = vips_foreign_find_load_buffer(encodedBytes->data(), encodedBytes->size());
  if (loader == nullptr) {
    vips_error_clear();
    return std::nullopt;
  }
  if (std::find(kPhotoLoaders.begin(), kPhotoLoaders.end(), std::string_view(loader)) == kPhotoLoaders.end())
    return std::nullopt;
  try {
    // Sequential: the pixels are read once, in order, into the node's own
    // copy; random access would make the loader keep a second full copy.
    VImage header = VImage::new_from_buffer(encodedBytes->data(), encodedBytes->size(), "",
                                            VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    const int64_t width = header.width(), height = header.height();
    auto decodePixels = [header, encodedBytes]() {
      try {
        // Written straight into the node's buffer: a full-size copy made by
        // the library and copied again would touch twice the fresh memory.
        const VImage rgba = toSrgbRgba(header);
        std::vector<uint8_t> pixels(size_t(rgba.width()) * size_t(rgba.height()) * size_t(rgba.bands()));
        rgba.write(VImage::new_from_memory(pixels.data(), pixels.size(), rgba.width(), rgba.height(), rgba.bands(),
                                           VIPS_FORMAT_UCHAR));
        return pixels;
      } catch (const VError& error) {
        vips_error_clear();
        throw ImagingError("cannot decode the photograph: " + vipsMessage(error));
      }
    };
    Image image(makeDeferredPixelsNode(width, height, !header.has_alpha(), decodePixels));
    image.photoBytes_ = std::move(encodedBytes);
    return image;
  } catch (const VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

Image Image::fromStraightRgba8(std::vector<uint8_t> rgba, int64_t width, int64_t height) {
  if (rgba.size() != size_t(width * height * 4)) throw ImagingError("RGBA pixels do not match the image size");
  // Handed over once, on the node's first render.
  auto pixels = std::make_shared<std::vector<uint8_t>>(std::move(rgba));
  return Image(makeDeferredPixelsNode(width, height, false, [pixels] { return std::move(*pixels); }));
}

Image Image::clear() { return Image(makeClearNode(Rect::infinite())); }

Image Image::fromMask(const uint8_t* base, int64_t width, int64_t height, int64_t bytesPerRow) {
  std::vector<uint8_t> packed(size_t(width * height));
  for (int64_t row = 0; row < height; ++row)
    std::copy_n(base + row * bytesPerRow, width, packed.begin() + row * width);
  return Image(makeGreyNode(std::move(packed), width, height));
}

Rect Image::extent() const { return node_->extent; }

Image Image::transformed(const AffineTransform& transform, EdgeMode edges) const {
  if (node_->isClear() || node_->extent.isEmpty()) return Image(makeClearNode(transform.apply(node_->extent)));
  return Image(makeTransformNode(node_, transform, edges == EdgeMode::kClamp));
}

Image Image::cropped(const Rect& rect) const {
  const Rect inside = node_->extent.intersection(rect.integral());
  if (node_->isClear() || inside.isEmpty()) return Image(makeClearNode(inside));
  return Image(makeCropNode(node_, inside));
}

Image Image::blendedWithMask(const Image& background, const Image& mask) const {
  const Rect extentRect = node_->extent.intersection(mask.node_->extent).unionWith(visibleExtent(*background.node_));
  if (extentRect.isInfinite()) throw ImagingError("blend with mask: the result would be endless");
  if (extentRect.isEmpty()) return Image(makeClearNode(extentRect));
  return Image(makeBlendNode(node_, background.node_, mask.node_, extentRect));
}

Image Image::cutOut(const Image& mask, std::shared_ptr<const EdgeColours> edgeColours) const {
  const Rect extentRect = node_->extent.intersection(mask.node_->extent);
  if (extentRect.isInfinite()) throw ImagingError("cut out: the result would be endless");
  if (edgeColours) {
    const size_t expected = size_t(std::max<int64_t>(0, edgeColours->width)) *
                            size_t(std::max<int64_t>(0, edgeColours->height)) * 3;
    if (edgeColours->width <= 0 || edgeColours->height <= 0 || edgeColours->foreground.size() != expected ||
        edgeColours->photograph.size() != expected)
      throw ImagingError("cut out: edge colours do not match their size " + std::to_string(edgeColours->width) + "x" +
                         std::to_string(edgeColours->height));
  }
  if (extentRect.isEmpty() || node_->isClear()) return Image(makeClearNode(extentRect));
  return Image(makeCutOutNode(node_, mask.node_, std::move(edgeColours), extentRect));
}

Image Image::colorControls(double brightness, double saturation) const {
  if (node_->isClear()) return *this;
  return Image(makeColorControlsNode(node_, brightness, saturation));
}

Image Image::compositedOver(const Image& below) const {
  if (node_->isClear()) return below;
  if (below.node_->isClear()) return *this;
  return Image(makeCompositeNode(node_, below.node_, node_->extent.unionWith(below.node_->extent)));
}

std::jthread Image::prepareInBackground() const {
  return std::jthread([node = node_] {
    try {
      node->prepare();
    } catch (...) {
      // The render that needs the pixels tries again and reports the error.
    }
  });
}

Image Image::keptAfterFirstRender() const {
  if (node_->isClear() || node_->extent.isInfinite() || node_->extent.isEmpty()) return *this;
  return Image(makeKeptNode(node_));
}

void Image::writePng(const std::filesystem::path& file) const {
  requireFinite(*node_);
  const PixelArea all = PixelArea::of(node_->extent);
  // Each PNG worker computes the rows of its band while the other compresses:
  // the recipe runs on every core, and only a band per worker is held.
  writePngRgba8(file, int(all.width), int(all.height), [&](int firstRow, int rowCount, uint8_t* out) {
    renderStraightRgba8(*node_, {all.x, all.y + all.height - firstRow - rowCount, all.width, rowCount}, out);
  });
  // Decoding and the workers freed memory into per-thread heaps; hand it
  // back so that the next image starts from a low mark.
  malloc_trim(0);
}

std::vector<uint8_t> Image::renderRgba8() const {
  requireFinite(*node_);
  const PixelArea all = PixelArea::of(node_->extent);
  std::vector<uint8_t> pixels(size_t(all.pixelCount() * 4));
  renderStraightRgba8(*node_, all, pixels.data());
  return pixels;
}

std::vector<uint8_t> Image::renderRgb8(int width, int height) const {
  initImaging();
  try {
    VImage rgba;
    if (photoBytes_) {
      // Shrunk while decoding where the format allows: a 36-megapixel JPEG is
      // never fully decoded just to be made small.
      std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(
          vips_blob_new(nullptr, photoBytes_->data(), photoBytes_->size()),
          [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
      rgba = toSrgbRgba(VImage::thumbnail_buffer(
          blob.get(), width,
          VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE)->set("no_rotate", true)));
    } else {
      requireFinite(*node_);
      std::vector<uint8_t> full = renderRgba8();
      const PixelArea all = PixelArea::of(node_->extent);
      VImage source = VImage::new_from_memory(full.data(), full.size(), int(all.width), int(all.height), 4,
                                              VIPS_FORMAT_UCHAR);
      rgba = source.resize(double(width) / double(all.width),
                           VImage::option()->set("vscale", double(height) / double(all.height)));
      if (rgba.width() != width || rgba.height() != height)
        rgba = rgba.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
      return toBytes(rgba.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR));
    }
    return toBytes(rgba.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR));
  } catch (const VError& error) {
    vips_error_clear();
    throw ImagingError("cannot resample the image to " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                       vipsMessage(error));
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
    return toBytes(resized.cast(VIPS_FORMAT_UCHAR));
  } catch (const VError& error) {
    vips_error_clear();
    throw ImagingError("cannot resample an RGB buffer to " + std::to_string(newWidth) + "x" + std::to_string(newHeight) +
                       ": " + vipsMessage(error));
  }
}

}  // namespace cameo
