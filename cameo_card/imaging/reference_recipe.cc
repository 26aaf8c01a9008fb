#include "imaging/reference_recipe.h"

#include <algorithm>
#include <cmath>

#include "imaging/encoded_test_image.h"

namespace cameo {

using vips::VImage;

namespace {

constexpr int kMaskShrinkX = 4;
constexpr int kMaskShrinkY = 5;
constexpr double kBrightness = -0.22;
constexpr double kSaturation = 0.65;
constexpr double kZoom = 1.25;

int maskWidth(const ReferenceRecipeInputs& in) { return in.width / kMaskShrinkX; }
int maskHeight(const ReferenceRecipeInputs& in) { return in.height / kMaskShrinkY; }

// The lettering stand-in: an opaque white block moved by whole pixels, its
// lower-left corner at (x, y) in canvas coordinates (y up).
struct Block {
  int x, y, width, height;
};
Block blockOf(const ReferenceRecipeInputs& in) { return {in.width / 8, in.height / 10, in.width / 4, in.height / 10}; }

VImage interpolatedAffine(const VImage& image, double scaleX, double scaleY, double offsetX, double offsetY,
                          int width, int height, VipsExtend extend) {
  // Our transforms map pixel centres: output centre X + 0.5 comes from input
  // centre x + 0.5, so X = s x + (s - 1) / 2 + t in libvips' index terms.
  return image.affine({scaleX, 0, 0, scaleY},
                      VImage::option()
                          ->set("interpolate", vips::VInterpolate::new_from_name("bilinear"))
                          ->set("odx", (scaleX - 1) / 2 + offsetX)
                          ->set("ody", (scaleY - 1) / 2 + offsetY)
                          ->set("oarea", std::vector<int>{0, 0, width, height})
                          ->set("extend", extend)
                          // The layers are premultiplied already: left to
                          // itself, libvips premultiplies again and brightens
                          // every pixel beside a transparent one.
                          ->set("premultiplied", true));
}

// Source-over on premultiplied floats.
VImage over(const VImage& top, const VImage& below) { return top + below * (1 - top[3] / 255); }

// Our 8-bit conversion: clamped, halves rounded up.
VImage toBytes(const VImage& image) { return image.linear(1, 0.5).cast(VIPS_FORMAT_UCHAR); }

}  // namespace

ReferenceRecipeInputs makeReferenceRecipeInputs(int width, int height) {
  initImaging();
  ReferenceRecipeInputs in;
  in.width = width;
  in.height = height;
  // Colour ramps across and down, alpha fading from opaque at the top to a
  // third at the bottom, a clear stripe down the middle.
  VImage xy = VImage::xyz(width, height).cast(VIPS_FORMAT_FLOAT);
  VImage x = xy[0], y = xy[1];
  VImage red = x * (255.0 / width);
  VImage green = y * (255.0 / height);
  VImage blue = (x + y) * (127.0 / (width + height)) + 60;
  VImage alpha = 255 - y * (170.0 / height);
  alpha = ((x > width / 2 - 2) & (x < width / 2 + 2)).ifthenelse(0, alpha);
  VImage photo = VImage::bandjoin(std::vector<VImage>{red, green, blue, alpha}).cast(VIPS_FORMAT_UCHAR);
  in.photoPng = std::make_shared<const std::string>(encodedByLibvips(photo, ".png", VImage::option()->set("compression", 1)));

  // A soft disc for the person.
  const int mw = maskWidth(in), mh = maskHeight(in);
  in.mask.resize(size_t(mw) * mh);
  for (int row = 0; row < mh; ++row)
    for (int col = 0; col < mw; ++col) {
      const double dx = (col + 0.5) / mw - 0.5, dy = (row + 0.5) / mh - 0.45;
      const double r = std::sqrt(dx * dx + dy * dy);
      in.mask[size_t(row) * mw + col] = uint8_t(std::clamp((0.4 - r) * 2000, 0.0, 255.0));
    }
  return in;
}

Image referenceRecipe(const ReferenceRecipeInputs& in) {
  const Rect canvas{0, 0, double(in.width), double(in.height)};
  const Image photo = *Image::decode(in.photoPng);
  const Image mask = Image::fromMask(in.mask.data(), maskWidth(in), maskHeight(in), maskWidth(in))
                         .transformed(AffineTransform::scale(kMaskShrinkX, kMaskShrinkY), EdgeMode::kClamp)
                         .keptAfterFirstRender();
  const Image person = photo.blendedWithMask(Image::clear().cropped(canvas), mask).cropped(canvas);
  const Image background = photo.colorControls(kBrightness, kSaturation).cropped(canvas).keptAfterFirstRender();
  const double shift = (kZoom - 1) / 2;
  const Image zoomed =
      person.transformed(AffineTransform::translation(-shift * in.width, -shift * in.height).scaledBy(kZoom, kZoom))
          .cropped(canvas);
  const Block b = blockOf(in);
  const std::vector<uint8_t> white(size_t(b.width) * b.height, 255);
  const Image block = Image::fromMask(white.data(), b.width, b.height, b.width)
                          .transformed(AffineTransform::translation(b.x, b.y));
  return block.compositedOver(zoomed.compositedOver(background)).cropped(canvas);
}

VImage plainVipsReferenceRecipe(const ReferenceRecipeInputs& in) {
  const int w = in.width, h = in.height;
  const VImage photo = VImage::new_from_buffer(in.photoPng->data(), in.photoPng->size(), "");
  const VImage premultiplied = photo.cast(VIPS_FORMAT_FLOAT).premultiply();

  // Rows run downwards here; the recipe's transforms are symmetric in y
  // about the canvas, so they keep their form.
  const VImage maskSmall = VImage::new_from_memory(const_cast<uint8_t*>(in.mask.data()), in.mask.size(),
                                                   maskWidth(in), maskHeight(in), 1, VIPS_FORMAT_UCHAR);
  // Kept after its first render as bytes.
  const VImage mask = toBytes(interpolatedAffine(maskSmall.cast(VIPS_FORMAT_FLOAT), kMaskShrinkX, kMaskShrinkY, 0, 0,
                                                 w, h, VIPS_EXTEND_COPY))
                          .cast(VIPS_FORMAT_FLOAT);
  const VImage person = premultiplied * (mask / 255);

  // Colour controls on straight sRGB values, then premultiplied again.
  const VImage straight = premultiplied.unpremultiply();
  const double luma[3] = {0.2126, 0.7152, 0.0722};
  std::vector<double> matrix;
  for (int out = 0; out < 3; ++out)
    for (int c = 0; c < 3; ++c) matrix.push_back((1 - kSaturation) * luma[c] + (out == c ? kSaturation : 0));
  VImage graded = straight.extract_band(0, VImage::option()->set("n", 3))
                      .recomb(VImage::new_matrix(3, 3, matrix.data(), int(matrix.size())))
                      .linear(1, kBrightness * 255);
  graded = (graded < 0).ifthenelse(0, graded);
  graded = (graded > 255).ifthenelse(255, graded);
  // Kept after its first render as straight bytes.
  const VImage kept = toBytes(graded.bandjoin(straight[3])).cast(VIPS_FORMAT_FLOAT);
  const VImage background = kept.premultiply();

  const double shift = (kZoom - 1) / 2;
  const VImage zoomed =
      interpolatedAffine(person, kZoom, kZoom, -shift * w, -shift * h, w, h, VIPS_EXTEND_BACKGROUND);

  const Block b = blockOf(in);
  const VImage block = VImage::black(b.width, b.height, VImage::option()->set("bands", 4))
                           .linear(0, 255)
                           .embed(b.x, h - b.y - b.height, w, h);

  return toBytes(over(block, over(zoomed, background)).unpremultiply());
}

}  // namespace cameo
