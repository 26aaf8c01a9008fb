#include "imaging/image.h"

#include "imaging/blending_nodes.h"
#include "imaging/photo_decoder.h"
#include "imaging/png_writer.h"
#include "imaging/resampling_nodes.h"
#include "imaging/source_nodes.h"
#include "imaging/strip_render.h"

namespace cameo {

namespace {

void requireFinite(const RenderNode& node) {
  if (node.extent.isInfinite() || node.extent.isEmpty())
    throw ImagingError("cannot render an image without a finite, non-empty extent");
}

}  // namespace

std::optional<Image> Image::decode(std::shared_ptr<const std::string> encodedBytes) {
  int orientation = 1;
  RenderNodePtr photo = decodePhotoNode(std::move(encodedBytes), &orientation);
  if (!photo) return std::nullopt;
  Image image(std::move(photo));
  image.recordedOrientation_ = orientation;
  return image;
}

Image Image::fromStraightRgba8(std::vector<uint8_t> rgba, int64_t width, int64_t height, int64_t left,
                                int64_t bottom) {
  if (rgba.size() != size_t(width * height * 4)) throw ImagingError("RGBA pixels do not match the image size");
  // Handed over once, on the node's first render.
  auto pixels = std::make_shared<std::vector<uint8_t>>(std::move(rgba));
  return Image(makeDeferredPixelsNode({double(left), double(bottom), double(width), double(height)}, false,
                                      [pixels] { return PixelBuffer(std::move(*pixels)); }));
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
  return Image(makeTransformNode(node_, transform, edges == EdgeMode::kClamp));
}

Image Image::cropped(const Rect& rect) const { return Image(makeCropNode(node_, rect)); }

Image Image::blendedWithMask(const Image& background, const Image& mask) const {
  return Image(makeBlendNode(node_, background.node_, mask.node_));
}

Image Image::cutOut(const Image& mask, std::shared_ptr<const EdgeColours> edgeColours) const {
  return Image(makeCutOutNode(node_, mask.node_, std::move(edgeColours)));
}

Image Image::colorControls(double brightness, double saturation) const {
  return Image(makeColorControlsNode(node_, brightness, saturation));
}

Image Image::compositedOver(const Image& below) const { return Image(makeCompositeNode(node_, below.node_)); }

std::jthread Image::prepareInBackground() const {
  return std::jthread([node = node_] {
    try {
      node->prepare();
    } catch (...) {
      // The render that needs the pixels tries again and reports the error.
    }
  });
}

Image Image::keptAfterFirstRender() const { return Image(makeKeptNode(node_)); }

void Image::writePng(const std::filesystem::path& file) const {
  requireFinite(*node_);
  const PixelArea all = PixelArea::of(node_->extent);
  // Each PNG worker computes the rows of its band while the other compresses:
  // the recipe runs on every core, and only a band per worker is held.
  writePngRgba8(file, int(all.width), int(all.height), [&](int firstRow, int rowCount, uint8_t* out) {
    renderStraightRgba8(*node_, {all.x, all.y + all.height - firstRow - rowCount, all.width, rowCount}, out);
  });
  // What the workers freed stays in their heaps for the next image, whose
  // bands are the same sizes: handing it back to the kernel after each image
  // (a 36-megapixel card peaked 45 MB lower) cost 6,000 page faults at
  // 12 megapixels and 13,000 at 36 when the next image touched it again.
}

std::string Image::encodePng(const PngSettings& settings) const {
  requireFinite(*node_);
  const PixelArea all = PixelArea::of(node_->extent);
  return encodePngRgba8(
      int(all.width), int(all.height),
      [&](int firstRow, int rowCount, uint8_t* out) {
        renderStraightRgba8(*node_, {all.x, all.y + all.height - firstRow - rowCount, all.width, rowCount}, out);
      },
      settings);
}

std::vector<uint8_t> Image::renderRgba8() const {
  requireFinite(*node_);
  const PixelArea all = PixelArea::of(node_->extent);
  std::vector<uint8_t> pixels(size_t(all.pixelCount() * 4));
  renderStraightRgba8(*node_, all, pixels.data());
  return pixels;
}

std::vector<uint8_t> Image::renderRgb8(int width, int height) const {
  if (std::optional<std::vector<uint8_t>> shrunk = node_->renderShrunkRgb8(width, height)) return std::move(*shrunk);
  requireFinite(*node_);
  const PixelArea all = PixelArea::of(node_->extent);
  return resizeRgbaToRgb8(renderRgba8(), all.width, all.height, width, height);
}

}  // namespace cameo
