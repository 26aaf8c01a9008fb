#include "layers/layers.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <array>

#include "imaging/encoded_test_image.h"

namespace cameo {
namespace {

using Rgba = std::array<uint8_t, 4>;

constexpr int kWidth = 40;
constexpr int kHeight = 20;

// An opaque photograph whose red channel names the column and green the
// canvas row (counted from the bottom), so every sample tells where it came from.
Image rampPhotograph() {
  initImaging();
  std::vector<uint8_t> pixels;
  for (int row = 0; row < kHeight; ++row)
    for (int col = 0; col < kWidth; ++col)
      pixels.insert(pixels.end(), {uint8_t(col * 5), uint8_t((kHeight - 1 - row) * 10), 60, 255});
  vips::VImage image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), kWidth, kHeight, 4, VIPS_FORMAT_UCHAR);
  return *Image::decode(std::make_shared<const std::string>(encodedByLibvips(image, ".png")));
}

// A 4 x 2 mask: left half person, right half background.
Image halfMask(const Canvas& canvas) {
  const uint8_t bytes[] = {255, 255, 0, 0, 255, 255, 0, 0};
  return Image::fromMask(bytes, 4, 2, 4)
      .transformed(AffineTransform::scale(double(canvas.width) / 4, double(canvas.height) / 2), EdgeMode::kClamp);
}

Rgba at(const std::vector<uint8_t>& rgba, int x, int canvasY) {
  const size_t i = (size_t(kHeight - 1 - canvasY) * kWidth + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

const Canvas kCanvas{kWidth, kHeight};

TEST(Layers, PersonLayerIsPhotographWhereMaskIsFullAndClearWhereEmpty) {
  Image person = personLayer(rampPhotograph(), halfMask(kCanvas), nullptr, kCanvas);
  ASSERT_EQ(person.extent(), canvasRect(kCanvas));
  auto pixels = person.renderRgba8();
  EXPECT_EQ(at(pixels, 2, 3), (Rgba{10, 30, 60, 255}));
  EXPECT_EQ(at(pixels, 0, 0), (Rgba{0, 0, 60, 255})) << "the mask's edge continues to the canvas edge";
  EXPECT_EQ(at(pixels, 35, 10)[3], 0);
  EXPECT_EQ(at(pixels, 39, 19)[3], 0);
}

TEST(Layers, BackgroundIsOpaqueDarkerAndCoversCanvas) {
  Image background = backgroundLayer(rampPhotograph(), kCanvas);
  ASSERT_EQ(background.extent(), canvasRect(kCanvas));
  auto pixels = background.renderRgba8();
  for (int y : {0, 10, 19})
    for (int x : {0, 20, 39}) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const double rgb[3] = {x * 5 / 255.0, y * 10 / 255.0, 60 / 255.0};
      const double grey = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
      Rgba p = at(pixels, x, y);
      for (int c = 0; c < 3; ++c) {
        const double expected = std::clamp(grey + 0.65 * (rgb[c] - grey) - 0.22, 0.0, 1.0) * 255;
        EXPECT_NEAR(p[c], expected, 0.51) << c;
      }
      EXPECT_EQ(p[3], 255);
    }
}

TEST(Layers, PreviewShowsZoomedPersonOverBackgroundUnderTitle) {
  const Image photo = rampPhotograph();
  // A full mask: the zoomed person covers the whole canvas.
  const uint8_t full[] = {255};
  Image mask = Image::fromMask(full, 1, 1, 1).transformed(AffineTransform::scale(kWidth, kHeight), EdgeMode::kClamp);
  Image person = personLayer(photo, mask, nullptr, kCanvas);
  Image background = backgroundLayer(photo, kCanvas);
  Image noTitle = Image::clear().cropped(canvasRect(kCanvas));
  auto pixels = previewImage(person, background, noTitle, kCanvas).renderRgba8();
  // Preview point (x', y') shows the person layer at (0.8 x' + 0.1 W, 0.8 y' + 0.1 H);
  // the ramps are linear, so the expected sample is exact up to rounding.
  for (int x : {0, 13, 20, 39})
    for (int y : {0, 7, 19}) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const double layerX = 0.8 * (x + 0.5) + 0.1 * kWidth;
      const double layerY = 0.8 * (y + 0.5) + 0.1 * kHeight;
      Rgba p = at(pixels, x, y);
      EXPECT_NEAR(p[0], 5 * (layerX - 0.5), 0.6);
      EXPECT_NEAR(p[1], 10 * (layerY - 0.5), 0.6);
      EXPECT_EQ(p[3], 255);
    }

  // Where the zoomed person is clear, the unmoved background shows; a title
  // pixel covers both.
  Image leftPerson = personLayer(photo, halfMask(kCanvas), nullptr, kCanvas);
  const uint8_t white[] = {255};
  Image title = Image::fromMask(white, 1, 1, 1).transformed(AffineTransform::translation(30, 2));
  auto mixed = previewImage(leftPerson, background, title, kCanvas).renderRgba8();
  auto backgroundPixels = background.renderRgba8();
  EXPECT_EQ(at(mixed, 36, 15), at(backgroundPixels, 36, 15));
  EXPECT_EQ(at(mixed, 30, 2), (Rgba{255, 255, 255, 255}));
}

}  // namespace
}  // namespace cameo
