#include "imaging/image.h"

#include "imaging/png_writer.h"

#include <malloc.h>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

namespace cameo {

using vips::VError;
using vips::VImage;
using vips::VOption;

namespace {

// Loaders trusted with photographs from outside. Everything else libvips can
// read (document formats, general-purpose fallbacks, raw matrices) is refused.
constexpr std::array<std::string_view, 9> kPhotoLoaders = {
    "VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",   "VipsForeignLoadWebpBuffer",
    "VipsForeignLoadHeifBuffer", "VipsForeignLoadTiffBuffer",  "VipsForeignLoadNsgifBuffer",
    "VipsForeignLoadGifBuffer",  "VipsForeignLoadJp2kBuffer",  "VipsForeignLoadJxlBuffer",
};

// Pixels inside a recipe are float RGBA on a 0..255 scale, premultiplied.
constexpr double kMaxValue = 255.0;

VImage transparentPixels(int width, int height) {
  return VImage::black(width, height, VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_FLOAT);
}

std::string vipsMessage(const VError& error) {
  std::string text = error.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

int gridSize(double length) { return static_cast<int>(length); }

std::vector<uint8_t> toBytes(const VImage& image) {
  size_t size = 0;
  void* memory = image.write_to_memory(&size);
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
  g_free(memory);
  return bytes;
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
    // Every render is a fresh pipeline; keeping old operations only holds memory.
    vips_cache_set_max(0);
  });
}

// A recipe node. Finite nodes cover a whole-pixel grid equal to their extent;
// build() returns the premultiplied RGBA pixels of that grid, top row first,
// as 8-bit or float values on a 0..255 scale. Staying in 8 bits where no
// precision is lost keeps renders fast: libvips' 8-bit paths are several
// times quicker than its float ones.
class Image::Node {
 public:
  explicit Node(Rect extentRect) : extent(extentRect) {}
  virtual ~Node() = default;
  const Rect extent;
  // True when every pixel is transparent, whatever the extent.
  virtual bool isClear() const { return false; }
  // True when every pixel of the extent has alpha 255, so premultiplying
  // changes nothing and can be skipped.
  virtual bool isOpaque() const { return false; }
  virtual VImage build() const = 0;
  // The premultiplied red band alone: all a mask is read for. Masks are
  // grey, so their nodes make this one band without building four.
  virtual VImage buildRed() const { return build().extract_band(0); }

  // This node's pixels (or red band) on another grid, transparent outside the extent.
  VImage buildOnGrid(const Rect& grid, bool redOnly = false) const {
    if (isClear() || extent.intersection(grid).isEmpty()) {
      VImage none = transparentPixels(gridSize(grid.width), gridSize(grid.height));
      return redOnly ? none.extract_band(0) : none;
    }
    VImage pixels = redOnly ? buildRed() : build();
    if (extent == grid) return pixels;
    const int left = static_cast<int>(extent.x - grid.x);
    const int top = static_cast<int>(grid.maxY() - extent.maxY());
    return pixels.embed(left, top, gridSize(grid.width), gridSize(grid.height),
                        VImage::option()->set("extend", VIPS_EXTEND_BLACK));
  }
};

namespace {

using Node = Image::Node;
using NodePtr = std::shared_ptr<const Node>;

class ClearNode final : public Node {
 public:
  explicit ClearNode(Rect extentRect) : Node(extentRect) {}
  bool isClear() const override { return true; }
  VImage build() const override { return transparentPixels(gridSize(extent.width), gridSize(extent.height)); }
};

// A decoded photograph. Its pixels are decoded and converted to sRGB RGBA on
// the first render and then kept, so later renders do not decode again.
class PhotoNode final : public Node {
 public:
  PhotoNode(std::shared_ptr<const std::string> bytes, VImage header)
      : Node({0, 0, double(header.width()), double(header.height())}), bytes_(std::move(bytes)), header_(header) {}

  bool isOpaque() const override { return !header_.has_alpha(); }
  VImage build() const override {
    if (!decoded_) decoded_ = toSrgbRgba(header_).copy_memory();
    return premultiplied(*decoded_);
  }

  // The photograph shrunk while decoding, where the format allows it.
  VImage thumbnail(int width, int height) const {
    // The blob only borrows the bytes, which this node keeps alive.
    std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(vips_blob_new(nullptr, bytes_->data(), bytes_->size()),
                                                        [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
    VImage small = VImage::thumbnail_buffer(blob.get(), width,
                                            VImage::option()
                                                ->set("height", height)
                                                ->set("size", VIPS_SIZE_FORCE)
                                                ->set("no_rotate", true));
    return toSrgbRgba(small).copy_memory();
  }

 private:
  VImage premultiplied(const VImage& rgba) const { return isOpaque() ? rgba : rgba.premultiply(); }

  static VImage toSrgbRgba(VImage image) {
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
    if (image.bands() == 3) image = image.bandjoin_const({kMaxValue});
    if (image.bands() > 4) image = image.extract_band(0, VImage::option()->set("n", 4));
    return image;
  }

  std::shared_ptr<const std::string> bytes_;
  VImage header_;
  mutable std::optional<VImage> decoded_;
};

class MaskNode final : public Node {
 public:
  MaskNode(VImage grey) : Node({0, 0, double(grey.width()), double(grey.height())}), grey_(grey) {}
  bool isOpaque() const override { return true; }
  VImage build() const override {
    return VImage::bandjoin(std::vector<VImage>{grey_, grey_, grey_}).bandjoin_const({kMaxValue});
  }
  VImage buildRed() const override { return grey_; }

 private:
  VImage grey_;
};

class TransformNode final : public Node {
 public:
  TransformNode(NodePtr input, const AffineTransform& transform, EdgeMode edges)
      : Node(transform.apply(input->extent).integral()), input_(std::move(input)), t_(transform), edges_(edges) {}

  VImage build() const override {
    if (isPureWholePixelShift()) return input_->build();
    return resample(toEightBit(input_->build()));
  }
  VImage buildRed() const override {
    if (isPureWholePixelShift()) return input_->buildRed();
    return resample(toEightBit(input_->buildRed()));
  }

 private:
  // Resampling in 8 bits takes libvips' fast fixed-point path; the values
  // are premultiplied already, so rounding here loses nothing visible.
  static VImage toEightBit(const VImage& pixels) {
    if (pixels.format() == VIPS_FORMAT_UCHAR) return pixels;
    return pixels.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
  }

  // Pixel centres: input pixel (x, y) counted from the top sits at canvas
  // (in.x + x + 0.5, in.maxY() - y - 0.5); output pixels likewise on this
  // node's grid. Flipping y turns the canvas transform into libvips' matrix.
  VImage resample(const VImage& pixels) const {
    const Rect& in = input_->extent;
    const double odx = t_.a * (in.x + 0.5) + t_.c * (in.maxY() - 0.5) + t_.tx - extent.x - 0.5;
    const double ody = extent.maxY() - 0.5 - t_.b * (in.x + 0.5) - t_.d * (in.maxY() - 0.5) - t_.ty;
    return pixels.affine({t_.a, -t_.c, -t_.b, t_.d},
                         VImage::option()
                             ->set("interpolate", vips::VInterpolate::new_from_name("bilinear"))
                             ->set("oarea", std::vector<int>{0, 0, gridSize(extent.width), gridSize(extent.height)})
                             ->set("odx", odx)
                             ->set("ody", ody)
                             ->set("extend", edges_ == EdgeMode::kClamp ? VIPS_EXTEND_COPY : VIPS_EXTEND_BLACK)
                             ->set("premultiplied", true));
  }

  bool isPureWholePixelShift() const {
    return t_.a == 1 && t_.b == 0 && t_.c == 0 && t_.d == 1 && t_.tx == std::floor(t_.tx) && t_.ty == std::floor(t_.ty);
  }
  NodePtr input_;
  AffineTransform t_;
  EdgeMode edges_;
};

// Memoises its input's pixels (or red band, for a mask) on first use.
class KeptNode final : public Node {
 public:
  explicit KeptNode(NodePtr input) : Node(input->extent), input_(std::move(input)) {}
  bool isOpaque() const override { return input_->isOpaque(); }
  VImage build() const override {
    if (!pixels_) pixels_ = input_->build().copy_memory();
    return *pixels_;
  }
  VImage buildRed() const override {
    if (pixels_) return pixels_->extract_band(0);
    if (!red_) red_ = input_->buildRed().copy_memory();
    return *red_;
  }

 private:
  NodePtr input_;
  mutable std::optional<VImage> pixels_, red_;
};

class CropNode final : public Node {
 public:
  CropNode(NodePtr input, Rect extentRect) : Node(extentRect), input_(std::move(input)) {}
  bool isOpaque() const override { return input_->isOpaque(); }
  VImage build() const override { return cut(input_->build()); }
  VImage buildRed() const override { return cut(input_->buildRed()); }

 private:
  VImage cut(const VImage& pixels) const {
    if (input_->extent == extent) return pixels;
    const int left = static_cast<int>(extent.x - input_->extent.x);
    const int top = static_cast<int>(input_->extent.maxY() - extent.maxY());
    return pixels.extract_area(left, top, gridSize(extent.width), gridSize(extent.height));
  }

  NodePtr input_;
};

class BlendNode final : public Node {
 public:
  BlendNode(NodePtr input, NodePtr background, NodePtr mask, Rect extentRect)
      : Node(extentRect), input_(std::move(input)), background_(std::move(background)), mask_(std::move(mask)) {}

  VImage build() const override {
    VImage weight = mask_->buildOnGrid(extent, /*redOnly=*/true).linear(1.0 / kMaxValue, 0.0);
    VImage top = input_->buildOnGrid(extent) * weight;
    if (background_->isClear()) return top;
    return top + background_->buildOnGrid(extent) * weight.linear(-1.0, 1.0);
  }

 private:
  NodePtr input_, background_, mask_;
};

class ColorControlsNode final : public Node {
 public:
  ColorControlsNode(NodePtr input, double brightness, double saturation)
      : Node(input->extent), input_(std::move(input)), brightness_(brightness), saturation_(saturation) {}

  bool isOpaque() const override { return input_->isOpaque(); }
  VImage build() const override {
    VImage pixels = input_->build();
    VImage straight = input_->isOpaque() ? pixels : pixels.unpremultiply();
    VImage rgb = straight.extract_band(0, VImage::option()->set("n", 3));
    VImage alpha = straight.extract_band(3);
    // Saturation as one matrix: s * colour + (1 - s) * luma, for each of R, G, B.
    constexpr double kLuma[3] = {0.2126, 0.7152, 0.0722};
    const double s = saturation_;
    std::vector<double> matrix;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) matrix.push_back((1 - s) * kLuma[col] + (row == col ? s : 0.0));
    VImage graded = rgb.recomb(VImage::new_matrix(3, 3, matrix.data(), int(matrix.size())))
                        .linear(1.0, brightness_ * kMaxValue);
    // Clamped to 0..255 and rounded in one step by the 8-bit conversion.
    VImage eightBit = graded.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR).bandjoin(alpha.cast(VIPS_FORMAT_UCHAR));
    return input_->isOpaque() ? eightBit : eightBit.premultiply();
  }

 private:
  NodePtr input_;
  double brightness_, saturation_;
};

class CompositeNode final : public Node {
 public:
  CompositeNode(NodePtr top, NodePtr below, Rect extentRect)
      : Node(extentRect), top_(std::move(top)), below_(std::move(below)) {}

  bool isOpaque() const override {
    return (top_->isOpaque() && top_->extent == extent) || (below_->isOpaque() && below_->extent == extent);
  }
  VImage build() const override {
    VImage top = top_->buildOnGrid(extent);
    VImage below = below_->buildOnGrid(extent);
    return top + below * top.extract_band(3).linear(-1.0 / kMaxValue, 1.0);
  }

 private:
  NodePtr top_, below_;
};

Rect visibleExtent(const Node& node) { return node.isClear() ? Rect{} : node.extent; }

// The finite straight-alpha 8-bit RGBA pixels of a node's extent.
VImage straightRgba8(const Node& node) {
  if (node.extent.isInfinite() || node.extent.isEmpty()) throw ImagingError("cannot render an image without a finite, non-empty extent");
  VImage pixels = node.build();
  if (!node.isOpaque()) pixels = pixels.unpremultiply();
  if (pixels.format() != VIPS_FORMAT_UCHAR) pixels = pixels.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
  return pixels;
}

const PhotoNode* untouchedPhoto(const Node& node) { return dynamic_cast<const PhotoNode*>(&node); }

}  // namespace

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
    return Image(std::make_shared<PhotoNode>(std::move(encodedBytes), header));
  } catch (const VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

Image Image::clear() { return Image(std::make_shared<ClearNode>(Rect::infinite())); }

Image Image::fromMask(const uint8_t* base, int64_t width, int64_t height, int64_t bytesPerRow) {
  initImaging();
  std::vector<uint8_t> packed(size_t(width * height));
  for (int64_t row = 0; row < height; ++row)
    std::copy_n(base + row * bytesPerRow, width, packed.begin() + row * width);
  VipsImage* copy = vips_image_new_from_memory_copy(packed.data(), packed.size(), int(width), int(height), 1, VIPS_FORMAT_UCHAR);
  if (copy == nullptr) throw ImagingError("cannot hold a mask of " + std::to_string(width) + "x" + std::to_string(height));
  VImage grey(copy);
  return Image(std::make_shared<MaskNode>(grey));
}

Rect Image::extent() const { return node_->extent; }

Image Image::keptAfterFirstRender() const {
  if (node_->isClear() || node_->extent.isInfinite() || node_->extent.isEmpty()) return *this;
  return Image(std::make_shared<KeptNode>(node_));
}

Image Image::transformed(const AffineTransform& transform, EdgeMode edges) const {
  if (node_->isClear() || node_->extent.isEmpty())
    return Image(std::make_shared<ClearNode>(transform.apply(node_->extent)));
  return Image(std::make_shared<TransformNode>(node_, transform, edges));
}

Image Image::cropped(const Rect& rect) const {
  const Rect inside = node_->extent.intersection(rect.integral());
  if (node_->isClear() || inside.isEmpty()) return Image(std::make_shared<ClearNode>(inside));
  return Image(std::make_shared<CropNode>(node_, inside));
}

Image Image::blendedWithMask(const Image& background, const Image& mask) const {
  const Rect extentRect = node_->extent.intersection(mask.node_->extent).unionWith(visibleExtent(*background.node_));
  if (extentRect.isInfinite()) throw ImagingError("blend with mask: the result would be endless");
  if (extentRect.isEmpty()) return Image(std::make_shared<ClearNode>(extentRect));
  return Image(std::make_shared<BlendNode>(node_, background.node_, mask.node_, extentRect));
}

Image Image::colorControls(double brightness, double saturation) const {
  if (node_->isClear()) return *this;
  return Image(std::make_shared<ColorControlsNode>(node_, brightness, saturation));
}

Image Image::compositedOver(const Image& below) const {
  if (node_->isClear()) return below;
  if (below.node_->isClear()) return *this;
  return Image(std::make_shared<CompositeNode>(node_, below.node_, node_->extent.unionWith(below.node_->extent)));
}

void Image::writePng(const std::filesystem::path& file) const {
  VImage rgba;
  try {
    rgba = straightRgba8(*node_);  // builds the pipeline; pixels come band by band below
  } catch (const VError& error) {
    vips_error_clear();
    throw ImagingError("cannot render " + file.string() + ": " + vipsMessage(error));
  }
  // Each PNG worker has libvips compute its band (in tiles, on every core)
  // while the other compresses: rendering and compression overlap, and only a
  // band per worker is ever held uncompressed.
  writePngRgba8(file, rgba.width(), rgba.height(), [&](int firstRow, int rowCount, uint8_t* out) {
    try {
      size_t size = 0;
      std::unique_ptr<void, void (*)(void*)> band(
          rgba.extract_area(0, firstRow, rgba.width(), rowCount).write_to_memory(&size), g_free);
      std::memcpy(out, band.get(), size);
    } catch (const VError& error) {
      vips_error_clear();
      throw ImagingError("cannot render " + file.string() + ": " + vipsMessage(error));
    }
  });
  // The workers' band buffers and libvips' tiles were freed into per-thread
  // heaps; hand them back so that the next render starts from a low mark.
  malloc_trim(0);
}

std::vector<uint8_t> Image::renderRgb8(int width, int height) const {
  try {
    VImage rgba;
    if (const PhotoNode* photo = untouchedPhoto(*node_)) {
      rgba = photo->thumbnail(width, height);
    } else {
      VImage full = straightRgba8(*node_);
      rgba = full.resize(width / node_->extent.width,
                         VImage::option()->set("vscale", height / node_->extent.height));
      if (rgba.width() != width || rgba.height() != height)
        rgba = rgba.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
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

std::vector<uint8_t> Image::renderRgba8() const {
  try {
    return toBytes(straightRgba8(*node_));
  } catch (const VError& error) {
    vips_error_clear();
    throw ImagingError("cannot render the image: " + vipsMessage(error));
  }
}

}  // namespace cameo
