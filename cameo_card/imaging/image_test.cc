#include "imaging/image.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>

#include "imaging/encoded_test_image.h"
#include "imaging/reference_recipe.h"
#include "imaging/resampling_nodes.h"
#include "imaging/source_nodes.h"

namespace cameo {
namespace {

using Rgba = std::array<uint8_t, 4>;

// A 4 x 3 image whose corners have names, as a PNG file would store it: row 0
// is the top. In canvas coordinates the top-left corner is (0, 2).
constexpr Rgba kTopLeft = {255, 0, 0, 255};
constexpr Rgba kTopRight = {0, 255, 0, 255};
constexpr Rgba kBottomLeft = {0, 0, 255, 255};
constexpr Rgba kBottomRight = {255, 255, 255, 255};
constexpr Rgba kGrey = {128, 128, 128, 255};

std::shared_ptr<const std::string> encodePng(int width, int height, const std::vector<uint8_t>& rgba) {
  initImaging();
  vips::VImage image = vips::VImage::new_from_memory(const_cast<uint8_t*>(rgba.data()), rgba.size(), width, height,
                                                     4, VIPS_FORMAT_UCHAR);
  return std::make_shared<const std::string>(encodedByLibvips(image, ".png"));
}

Image cornersImage() {
  std::vector<uint8_t> pixels;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) {
      Rgba p = kGrey;
      if (row == 0 && col == 0) p = kTopLeft;
      if (row == 0 && col == 3) p = kTopRight;
      if (row == 2 && col == 0) p = kBottomLeft;
      if (row == 2 && col == 3) p = kBottomRight;
      pixels.insert(pixels.end(), p.begin(), p.end());
    }
  auto image = Image::decode(encodePng(4, 3, pixels));
  EXPECT_TRUE(image.has_value());
  return *image;
}

// Pixel (x, y) of a rendering, counted from the top-left as files store them.
Rgba pixelAt(const std::vector<uint8_t>& rgba, int width, int x, int yFromTop) {
  const size_t at = (size_t(yFromTop) * width + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

TEST(ImageDecode, ReadsSizeAndKeepsRowOrder) {
  Image image = cornersImage();
  EXPECT_EQ(image.extent(), (Rect{0, 0, 4, 3}));
  auto pixels = image.renderRgba8();
  ASSERT_EQ(pixels.size(), 4u * 3 * 4);
  EXPECT_EQ(pixelAt(pixels, 4, 0, 0), kTopLeft);
  EXPECT_EQ(pixelAt(pixels, 4, 3, 0), kTopRight);
  EXPECT_EQ(pixelAt(pixels, 4, 0, 2), kBottomLeft);
  EXPECT_EQ(pixelAt(pixels, 4, 3, 2), kBottomRight);
}

// CMYK JPEGs come out in the colours a plain conversion of the same file
// gives (the standard CMYK profile to sRGB), whether they carry their own
// CMYK profile or one for another colour space, which the decoder warns
// about and cannot use.
TEST(ImageDecode, CmykJpegColoursMatchAPlainConversion) {
  initImaging();
  constexpr int kBlock = 16;
  // A skin tone, a sky blue, a dark green and a mid grey, side by side.
  const std::array<Rgba, 4> colours = {Rgba{224, 172, 140, 255}, {90, 150, 220, 255}, {40, 90, 50, 255},
                                       {128, 128, 128, 255}};
  std::vector<uint8_t> rgb;
  for (int y = 0; y < kBlock; ++y)
    for (const Rgba& colour : colours)
      for (int x = 0; x < kBlock; ++x) rgb.insert(rgb.end(), colour.begin(), colour.begin() + 3);
  const int width = kBlock * int(colours.size());
  const vips::VImage srgb = vips::VImage::new_from_memory(rgb.data(), rgb.size(), width, kBlock, 3, VIPS_FORMAT_UCHAR)
                                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Made with the standard CMYK profile, which the file then carries.
  const vips::VImage cmyk = srgb.icc_transform("cmyk", vips::VImage::option()->set("input_profile", "srgb"));
  vips::VImage foreign = cmyk.copy();
  {
    const vips::VImage withSrgbProfile =
        srgb.colourspace(VIPS_INTERPRETATION_LAB).icc_export(vips::VImage::option()->set("output_profile", "srgb"));
    size_t length = 0;
    const void* profile = withSrgbProfile.get_blob(VIPS_META_ICC_NAME, &length);
    vips_image_set_blob_copy(foreign.get_image(), VIPS_META_ICC_NAME, profile, length);
  }
  auto jpeg = [](const vips::VImage& image) {
    return std::make_shared<const std::string>(encodedByLibvips(image, ".jpg", vips::VImage::option()->set("Q", 95)));
  };
  struct Case {
    const char* name;
    std::shared_ptr<const std::string> file;
  };
  for (const Case& c : {Case{"own CMYK profile", jpeg(cmyk)}, Case{"sRGB profile on CMYK pixels", jpeg(foreign)}}) {
    SCOPED_TRACE(c.name);
    std::optional<Image> image = Image::decode(c.file);
    ASSERT_TRUE(image.has_value());
    const std::vector<uint8_t> decoded = image->renderRgba8();
    vips::VImage plain = vips::VImage::new_from_buffer(c.file->data(), c.file->size(), "")
                             .icc_transform("srgb", vips::VImage::option()->set("input_profile", "cmyk")->set("depth", 8))
                             .cast(VIPS_FORMAT_UCHAR);
    ASSERT_EQ(plain.bands(), 3);
    for (size_t i = 0; i < colours.size(); ++i) {
      const int x = int(i) * kBlock + kBlock / 2, y = kBlock / 2;
      const Rgba got = pixelAt(decoded, width, x, y);
      const std::vector<double> expected = plain.getpoint(x, y);
      for (int channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(got[channel], expected[channel], 3) << "block " << i << " channel " << channel;
        // And near the colour the file was made from: a CMYK round trip
        // moves the sky blue, just outside print's gamut, by up to 17 levels;
        // an inverted or misread conversion moves colours by far more.
        EXPECT_NEAR(got[channel], colours[i][channel], 24) << "block " << i << " channel " << channel;
      }
      EXPECT_EQ(got[3], 255);
    }
  }
}

// A 4 x 2 file saved by libvips from `image` with the saver's options.
std::shared_ptr<const std::string> savedAs(const vips::VImage& image, const char* suffix,
                                           vips::VOption* options = nullptr) {
  return std::make_shared<const std::string>(encodedByLibvips(image, suffix, options));
}

vips::VImage constant(std::vector<double> bands, VipsBandFormat format, VipsInterpretation interpretation) {
  vips::VImage image = vips::VImage::black(4, 2, vips::VImage::option()->set("bands", int(bands.size())));
  std::vector<double> ones(bands.size(), 1.0);
  return image.linear(ones, bands).cast(format).copy(vips::VImage::option()->set("interpretation", interpretation));
}

// A JPEG of one colour whose embedded ICC profile is garbage (savers check
// profiles, so the segment is spliced in after the start-of-image marker).
std::shared_ptr<const std::string> jpegWithBrokenProfile(double red, double green, double blue) {
  std::string jpeg = *savedAs(constant({red, green, blue}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), ".jpg",
                              vips::VImage::option()->set("strip", true));
  const std::string payload = std::string("ICC_PROFILE\0", 12) + char(1) + char(1) + std::string(200, 'x');
  std::string segment = "\xFF\xE2";
  segment += char((payload.size() + 2) >> 8);
  segment += char((payload.size() + 2) & 0xFF);
  jpeg.insert(2, segment + payload);
  return std::make_shared<const std::string>(std::move(jpeg));
}

// Every pixel format the decoder converts ends as the same straight 8-bit
// sRGB RGBA, with alpha where the file has one.
TEST(ImageDecode, ConvertsEveryPixelFormatToSrgbRgba) {
  initImaging();
  struct Case {
    const char* name;
    std::function<std::shared_ptr<const std::string>()> file;
    Rgba expected;
    int tolerance;
  };
  const Case cases[] = {
      {"grey", [] { return savedAs(constant({100}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W), ".png"); },
       {100, 100, 100, 255}, 0},
      {"grey and alpha",
       [] { return savedAs(constant({100, 128}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W), ".png"); },
       {100, 100, 100, 128}, 1},
      {"16-bit colour",
       [] { return savedAs(constant({0x8080, 0x4040, 0xFFFF}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16), ".png"); },
       {128, 64, 255, 255}, 1},
      {"16-bit grey",
       [] { return savedAs(constant({0x6464}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16), ".png"); },
       {100, 100, 100, 255}, 1},
      {"palette with a transparent entry",
       [] {
         return savedAs(constant({200, 50, 20, 0}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), ".png",
                        vips::VImage::option()->set("palette", true));
       },
       {0, 0, 0, 0}, 0},
      {"palette, opaque",
       [] {
         return savedAs(constant({200, 50, 20, 255}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), ".png",
                        vips::VImage::option()->set("palette", true));
       },
       {200, 50, 20, 255}, 2},
      {"CMYK JPEG, no ink is white",
       [] { return savedAs(constant({0, 0, 0, 0}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK), ".jpg"); },
       {255, 255, 255, 255}, 3},
      {"CMYK JPEG, full black ink is near black",
       [] { return savedAs(constant({0, 0, 0, 255}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK), ".jpg"); },
       {40, 35, 43, 255}, 6},
      // Stored as display-P3 values, which differ from the sRGB ones by far
      // more than the tolerance: only applying the profile gives them back.
      {"embedded display-P3 profile",
       [] {
         return savedAs(constant({200, 50, 20}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB)
                            .icc_transform("p3", vips::VImage::option()->set("input_profile", "srgb")),
                        ".png");
       },
       {200, 50, 20, 255}, 2},
      {"broken profile: the colours as stored", [] { return jpegWithBrokenProfile(200, 50, 20); },
       {200, 50, 20, 255}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Image> image = Image::decode(c.file());
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->extent(), (Rect{0, 0, 4, 2}));
    const std::vector<uint8_t> pixels = image->renderRgba8();
    for (int i = 0; i < 8; ++i) {
      const Rgba got = pixelAt(pixels, 4, i % 4, i / 4);
      for (int channel = 0; channel < 4; ++channel)
        EXPECT_NEAR(got[size_t(channel)], c.expected[size_t(channel)], c.tolerance) << "pixel " << i << " channel " << channel;
    }
  }
}

// The header is read at once and the pixels only on the first render, so a
// file cut short past its header is accepted and fails when rendered. The
// library's own parallel sink lost such failures now and then (most runs on
// a busy machine), so several cut files are decoded.
TEST(ImageDecode, HeaderThatReadsWithPixelsThatDoNotFailsOnRender) {
  initImaging();
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE("cut file " + std::to_string(attempt));
    vips::VImage noise = vips::VImage::gaussnoise(64, 48).cast(VIPS_FORMAT_UCHAR).bandjoin_const({0, 0});
    std::shared_ptr<const std::string> whole = savedAs(noise, ".png", vips::VImage::option()->set("compression", 0));
    auto cut = std::make_shared<std::string>(whole->substr(0, whole->size() / 2));
    std::optional<Image> image = Image::decode(cut);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->extent(), (Rect{0, 0, 64, 48}));
    EXPECT_THROW(image->renderRgba8(), ImagingError);
    EXPECT_THROW(image->renderRgba8(), ImagingError) << "the failure is kept for later renders";
    EXPECT_THROW(image->renderRgb8(16, 12), ImagingError) << "shrinking while decoding fails the same way";
  }
}

// A small copy for analysis of a JPEG that a shrinking decode would read
// at full size anyway is resampled from the one full decode the layers use
// too: the same bytes as the shrinking decode, whether it comes before the
// full decode, during it or after.
TEST(ImageDecode, ShrunkCopyFromTheFullDecodeIsTheShrinkingDecodesBytes) {
  initImaging();
  auto channel = [](int seed) { return vips::VImage::gaussnoise(900, 600, vips::VImage::option()->set("mean", 100 + seed)->set("sigma", 60)); };
  const vips::VImage photo = (channel(0).bandjoin(channel(30)).bandjoin(channel(60)) + vips::VImage::xyz(900, 600)[0] / 9)
                                 .cast(VIPS_FORMAT_UCHAR)
                                 .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const auto jpeg = savedAs(photo, ".jpg", vips::VImage::option()->set("Q", 90));
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{461, 307}, Case{300, 200}, Case{880, 590}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    VipsBlob* blob = vips_blob_new(nullptr, jpeg->data(), jpeg->size());
    const vips::VImage shrinking = vips::VImage::thumbnail_buffer(
        blob, c.width, vips::VImage::option()->set("height", c.height)->set("size", VIPS_SIZE_FORCE)->set("no_rotate", true));
    vips_area_unref(VIPS_AREA(blob));
    ASSERT_EQ(shrinking.bands(), 3);
    std::vector<uint8_t> expected(size_t(c.width) * c.height * 3);
    shrinking.write(vips::VImage::new_from_memory(expected.data(), expected.size(), c.width, c.height, 3, VIPS_FORMAT_UCHAR));

    const std::vector<uint8_t> first = Image::decode(jpeg)->renderRgb8(c.width, c.height);
    std::optional<Image> decoded = Image::decode(jpeg);
    std::jthread decoding = decoded->prepareInBackground();
    const std::vector<uint8_t> alongside = decoded->renderRgb8(c.width, c.height);
    decoding.join();
    const std::vector<uint8_t> after = decoded->renderRgb8(c.width, c.height);
    EXPECT_TRUE(first == expected);
    EXPECT_TRUE(alongside == expected);
    EXPECT_TRUE(after == expected);
  }
}

// A JPEG cut short is damaged whether or not an end-of-image marker was put
// back after the cut (the lenient decode would fill the rest with grey), in
// baseline and progressive order; a camera's harmless quirks are not.
TEST(ImageDecode, JpegWhosePictureDataEndsEarlyIsRefused) {
  initImaging();
  const vips::VImage photo = (vips::VImage::gaussnoise(640, 480, vips::VImage::option()->set("mean", 120)->set("sigma", 50)) +
                              vips::VImage::xyz(640, 480)[0] / 6)
                                 .bandjoin_const({90, 40})
                                 .cast(VIPS_FORMAT_UCHAR)
                                 .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const std::string endMarker("\xff\xd9", 2);
  for (const bool progressive : {false, true}) {
    const std::string whole = *savedAs(photo, ".jpg", vips::VImage::option()->set("Q", 90)->set("interlace", progressive));
    ASSERT_EQ(whole.substr(whole.size() - 2), endMarker);
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    EXPECT_TRUE(Image::decode(std::make_shared<std::string>(whole)).has_value());
    for (const int percent : {10, 25, 40, 50, 55, 70, 85, 95, 99}) {
      const std::string cut = whole.substr(0, whole.size() * size_t(percent) / 100);
      for (const bool marked : {false, true}) {
        SCOPED_TRACE(std::to_string(percent) + (marked ? " %, end marker after the cut" : " %"));
        EXPECT_FALSE(Image::decode(std::make_shared<std::string>(marked ? cut + endMarker : cut)).has_value());
      }
    }
    // Stray bytes between the picture data and the end marker, and a damaged
    // metadata block, as cameras write them: warnings, no missing rows.
    const std::string stray = whole.substr(0, whole.size() - 2) + "\x12\x34\x56" + endMarker;
    const std::string badExif = whole.substr(0, 2) + std::string("\xff\xe1\x00\x10" "Exif\0\0" "MM\x00\x2a\xff\xff\xff\xff", 18) +
                                whole.substr(2);
    for (const std::string* quirky : {&stray, &badExif}) {
      SCOPED_TRACE(quirky == &stray ? "stray bytes before the end marker" : "damaged EXIF block");
      std::optional<Image> image = Image::decode(std::make_shared<std::string>(*quirky));
      ASSERT_TRUE(image.has_value());
      EXPECT_EQ(image->extent(), (Rect{0, 0, 640, 480}));
      EXPECT_NO_THROW(image->renderRgba8());
    }
  }
}

TEST(ImageDecode, RefusesWhatIsNotAPhotograph) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "hello, world"},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\"></svg>"},
      {"pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF"},
      {"truncated png header", std::string("\x89PNG\r\n\x1a\n", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Image::decode(std::make_shared<std::string>(c.bytes)).has_value());
  }
}

TEST(ImageGeometry, CropKeepsBottomLeftOrigin) {
  // The lower-left 2 x 1 rectangle in canvas coordinates is the bottom row's start.
  Image crop = cornersImage().cropped({0, 0, 2, 1});
  EXPECT_EQ(crop.extent(), (Rect{0, 0, 2, 1}));
  auto pixels = crop.renderRgba8();
  EXPECT_EQ(pixelAt(pixels, 2, 0, 0), kBottomLeft);
  EXPECT_EQ(pixelAt(pixels, 2, 1, 0), kGrey);

  Image top = cornersImage().cropped({2, 2, 5, 5});
  EXPECT_EQ(top.extent(), (Rect{2, 2, 2, 1}));
  EXPECT_EQ(pixelAt(top.renderRgba8(), 2, 1, 0), kTopRight);
}

TEST(ImageGeometry, WholePixelTranslationMovesExtent) {
  Image moved = cornersImage().transformed(AffineTransform::translation(-1, 2));
  EXPECT_EQ(moved.extent(), (Rect{-1, 2, 4, 3}));
  // Canvas (-1, 4) is the top-left pixel's lower-left corner.
  Image corner = moved.cropped({-1, 4, 1, 1});
  EXPECT_EQ(pixelAt(corner.renderRgba8(), 1, 0, 0), kTopLeft);
}

TEST(ImageGeometry, ScaleByTwoKeepsCornersInPlace) {
  Image big = cornersImage().transformed(AffineTransform::scale(2, 2), EdgeMode::kClamp);
  EXPECT_EQ(big.extent(), (Rect{0, 0, 8, 6}));
  auto pixels = big.renderRgba8();
  EXPECT_EQ(pixelAt(pixels, 8, 0, 0), kTopLeft);
  EXPECT_EQ(pixelAt(pixels, 8, 7, 0), kTopRight);
  EXPECT_EQ(pixelAt(pixels, 8, 0, 5), kBottomLeft);
  EXPECT_EQ(pixelAt(pixels, 8, 7, 5), kBottomRight);
}

TEST(ImageGeometry, QuarterTurnMovesCornersRound) {
  // (x, y) -> (-y, x): a quarter turn anticlockwise about the origin.
  Image turned = cornersImage().transformed({0, 1, -1, 0, 0, 0});
  EXPECT_EQ(turned.extent(), (Rect{-3, 0, 3, 4}));
  auto pixels = turned.renderRgba8();
  EXPECT_EQ(pixelAt(pixels, 3, 0, 0), kTopRight);     // top-left of the turned image
  EXPECT_EQ(pixelAt(pixels, 3, 0, 3), kTopLeft);
  EXPECT_EQ(pixelAt(pixels, 3, 2, 3), kBottomLeft);
  EXPECT_EQ(pixelAt(pixels, 3, 2, 0), kBottomRight);
}

TEST(ImageGeometry, KeptImageRendersTheSameAgain) {
  Image zoomed = cornersImage().transformed(AffineTransform::scale(1.5, 2), EdgeMode::kClamp);
  Image kept = zoomed.keptAfterFirstRender();
  EXPECT_EQ(kept.renderRgba8(), zoomed.renderRgba8());
  EXPECT_EQ(kept.renderRgba8(), zoomed.renderRgba8());
}

TEST(ImageColour, ColorControlsDarkensAndDesaturates) {
  struct Case {
    const char* name;
    Rgba input;
    Rgba expected;
  };
  const Case cases[] = {
      {"white loses 0.22", {255, 255, 255, 255}, {199, 199, 199, 255}},
      {"black clamps at 0", {0, 0, 0, 255}, {0, 0, 0, 255}},
      // Pure red: luma 0.2126; 0.2126 + 0.65 * (1 - 0.2126) - 0.22 = 0.50441.
      {"red towards grey", {255, 0, 0, 255}, {129, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pixels(c.input.begin(), c.input.end());
    Image graded = Image::decode(encodePng(1, 1, pixels))->colorControls(-0.22, 0.65);
    Rgba got = pixelAt(graded.renderRgba8(), 1, 0, 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1) << i;
  }
}

TEST(ImageColour, FaintPixelsKeepTheirColourAndClearStaysClear) {
  // Nearly transparent pixels: kept copies must not lose their colour.
  for (uint8_t alpha : {1, 4, 7, 128}) {
    SCOPED_TRACE(int(alpha));
    Image graded = Image::decode(encodePng(1, 1, {200, 100, 50, alpha}))->colorControls(-0.22, 0.65);
    const auto direct = graded.renderRgba8();
    const auto kept = graded.keptAfterFirstRender().renderRgba8();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(kept[i], direct[i], 1) << i;
  }
  // Brightening an opaque image does not tint what lies outside it.
  const std::vector<uint8_t> black4x4(4 * 4 * 4, 0);
  std::vector<uint8_t> opaqueBlack = black4x4;
  for (size_t i = 3; i < opaqueBlack.size(); i += 4) opaqueBlack[i] = 255;
  Image base = *Image::decode(encodePng(4, 4, opaqueBlack));
  Image small = Image::decode(encodePng(4, 4, opaqueBlack))->cropped({0, 0, 2, 2});
  auto pixels = small.colorControls(0.3, 1).compositedOver(base).renderRgba8();
  EXPECT_EQ(pixelAt(pixels, 4, 3, 0), (Rgba{0, 0, 0, 255})) << "outside the brightened part";
  EXPECT_NEAR(pixelAt(pixels, 4, 0, 3)[0], 77, 1) << "inside it";
}

TEST(ImageComposition, BlendWithMaskUsesMaskAsAlpha) {
  // A mask whose left half is 255 and right half 0, over a 4 x 3 photograph.
  const std::vector<uint8_t> maskBytes = {255, 255, 0, 0, 9,  // stride 5: the last byte belongs to no pixel
                                          255, 255, 0, 0, 9, 255, 255, 0, 0, 9};
  Image mask = Image::fromMask(maskBytes.data(), 4, 3, 5);
  Image person = cornersImage().blendedWithMask(Image::clear(), mask).cropped({0, 0, 4, 3});
  auto pixels = person.renderRgba8();
  EXPECT_EQ(pixelAt(pixels, 4, 0, 0), kTopLeft);
  EXPECT_EQ(pixelAt(pixels, 4, 3, 0)[3], 0);
  EXPECT_EQ(pixelAt(pixels, 4, 3, 2)[3], 0);
  EXPECT_EQ(pixelAt(pixels, 4, 0, 2), kBottomLeft);
}

TEST(ImageComposition, SourceOverAndEndlessClear) {
  const std::vector<uint8_t> half = {0, 128};
  Image semi = Image::fromMask(half.data(), 2, 1, 2);  // opaque grey ramp
  Image top = Image::decode(encodePng(2, 1, {255, 0, 0, 255, 0, 0, 0, 0}))->compositedOver(semi);
  auto pixels = top.renderRgba8();
  EXPECT_EQ(pixelAt(pixels, 2, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(pixels, 2, 1, 0), (Rgba{128, 128, 128, 255}));

  Image clearCanvas = Image::clear().cropped({0, 0, 3, 2});
  EXPECT_EQ(clearCanvas.extent(), (Rect{0, 0, 3, 2}));
  for (uint8_t byte : clearCanvas.renderRgba8()) EXPECT_EQ(byte, 0);
}

// A small block of pixels placed on a larger canvas, as the title card's inked
// block is: its top row lands at the top of its extent, and the canvas around
// it shows through.
TEST(ImageComposition, PlacedBlockLandsAtItsOffset) {
  const Rgba kRed = {255, 0, 0, 255}, kHalfBlue = {0, 0, 255, 128};
  std::vector<uint8_t> block;
  for (const Rgba& p : {kRed, kHalfBlue}) block.insert(block.end(), p.begin(), p.end());
  // Two rows of one pixel: red above half-transparent blue, at canvas column 2,
  // rows 0..1 (bottom-left origin), i.e. file rows 1 and 2 of the 4 x 3 corners.
  Image placed = Image::fromStraightRgba8(block, 1, 2, 2, 0);
  EXPECT_EQ(placed.extent(), (Rect{2, 0, 1, 2}));
  auto pixels = placed.compositedOver(cornersImage()).renderRgba8();
  ASSERT_EQ(pixels.size(), 4u * 3 * 4);
  EXPECT_EQ(pixelAt(pixels, 4, 2, 1), kRed);
  const Rgba mixed = pixelAt(pixels, 4, 2, 2);  // half blue over grey
  EXPECT_NEAR(mixed[0], 64, 1);
  EXPECT_NEAR(mixed[2], 191, 1);
  EXPECT_EQ(pixelAt(pixels, 4, 2, 0), kGrey);
  EXPECT_EQ(pixelAt(pixels, 4, 0, 0), kTopLeft);
  EXPECT_EQ(pixelAt(pixels, 4, 3, 2), kBottomRight);
}

// A top smaller than the image below is only worked where it lies; the
// result is the bits of the plain composite, whose top covers everything
// (the same block padded with transparency).
TEST(ImageComposition, SmallTopGivesThePlainCompositesBits) {
  std::vector<uint8_t> block(3 * 2 * 4);
  for (size_t i = 0; i < block.size(); i += 4) {  // every alpha from clear to opaque
    const int n = int(i / 4);
    block[i] = uint8_t(40 * n), block[i + 1] = 200, block[i + 2] = uint8_t(255 - 30 * n), block[i + 3] = uint8_t(51 * n);
  }
  const Image below = cornersImage().colorControls(0.1, 0.5);
  const Image padding = Image::fromStraightRgba8(std::vector<uint8_t>(4 * 3 * 4, 0), 4, 3);
  struct Case {
    const char* name;
    int64_t left, bottom;
  };
  for (const Case& c : {Case{"inside", 1, 1}, Case{"over the left edge", -1, 0}, Case{"beyond the image", 9, 9}}) {
    SCOPED_TRACE(c.name);
    const Image top = Image::fromStraightRgba8(block, 3, 2, c.left, c.bottom);
    const Image plain = top.compositedOver(padding).compositedOver(below).cropped({0, 0, 4, 3});
    EXPECT_EQ(top.compositedOver(below).cropped({0, 0, 4, 3}).renderRgba8(), plain.renderRgba8());
  }
}

// Cutting out takes runs of four pixels wholly inside or outside the mask
// at once; with every mix of runs and alignments it keeps the bits of the
// plain product, a blend over nothing.
TEST(ImageComposition, CutOutGivesThePlainBlendsBits) {
  const std::vector<uint8_t> maskRow = {0,   0,   0, 0, 255, 255, 255, 255, 0, 128, 255, 3,   0,
                                        255, 255, 0, 0, 0,   0,   1,   255, 255, 255, 255, 254, 0};
  const int width = int(maskRow.size()), height = 3;
  std::vector<uint8_t> maskBytes, rgba;
  for (int row = 0; row < height; ++row) {
    // Each row starts a pixel further along the pattern: every alignment.
    for (int col = 0; col < width; ++col) maskBytes.push_back(maskRow[size_t((col + row) % width)]);
    for (int col = 0; col < width; ++col)
      for (int c = 0; c < 4; ++c) rgba.push_back(uint8_t(c == 3 ? 60 + 7 * col : 31 * col + 50 * c + row));
  }
  const Image photo = Image::fromStraightRgba8(rgba, width, height);
  const Image mask = Image::fromMask(maskBytes.data(), width, height, width);
  EXPECT_EQ(photo.cutOut(mask, nullptr).renderRgba8(), photo.blendedWithMask(Image::clear(), mask).renderRgba8());
}

// An enlargement blends four channels at once; on grey pixels each of them
// is the red channel alone, which a mask's single-channel path computes
// one value at a time.
TEST(ImageGeometry, EnlargedChannelsTogetherMatchTheOneChannelPath) {
  std::vector<uint8_t> grey(23 * 7);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 37 % 251);
  const RenderNodePtr zoomed =
      makeTransformNode(makeGreyNode(grey, 23, 7), AffineTransform::scale(1.25, 1.6), /*clampEdges=*/true);
  const PixelArea area{0, 0, 28, 11};
  std::vector<float> rgba(size_t(area.pixelCount() * 4)), red(size_t(area.pixelCount()));
  zoomed->render(area, rgba.data());
  zoomed->renderRed(area, red.data());
  for (size_t i = 0; i < red.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(std::memcmp(&rgba[i * 4], &red[i], sizeof(float)), 0);
    ASSERT_EQ(std::memcmp(&rgba[i * 4 + 1], &red[i], sizeof(float)), 0);
  }
}

// Taller than several strips and through every node kind: the strip renderer
// agrees with the same recipe done by plain libvips operations, and the
// parallel PNG writer stores exactly what a plain render computes.
TEST(ImageRender, TallRecipeMatchesPlainLibvips) {
  constexpr int kWidth = 100, kHeight = 160;
  const ReferenceRecipeInputs inputs = makeReferenceRecipeInputs(kWidth, kHeight);
  const Image recipe = referenceRecipe(inputs);
  ASSERT_EQ(recipe.extent(), (Rect{0, 0, kWidth, kHeight}));
  const std::vector<uint8_t> ours = recipe.renderRgba8();

  const vips::VImage plain = plainVipsReferenceRecipe(inputs);
  ASSERT_EQ(plain.width(), kWidth);
  ASSERT_EQ(plain.height(), kHeight);
  ASSERT_EQ(plain.bands(), 4);
  size_t size = 0;
  std::unique_ptr<void, void (*)(void*)> memory(plain.write_to_memory(&size), g_free);
  ASSERT_EQ(size, ours.size());
  const auto* theirs = static_cast<const uint8_t*>(memory.get());
  int worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < size; ++i) {
    const int difference = std::abs(int(ours[i]) - int(theirs[i]));
    if (difference > worst) worst = difference, worstAt = i;
  }
  EXPECT_LE(worst, 1) << "pixel " << worstAt / 4 % kWidth << "," << worstAt / 4 / kWidth << " channel " << worstAt % 4;

  const auto file = std::filesystem::temp_directory_path() / ("cameo_tall_recipe_" + std::to_string(getpid()) + ".png");
  recipe.writePng(file);
  vips::VImage written = vips::VImage::new_from_file(file.c_str());
  std::unique_ptr<void, void (*)(void*)> writtenPixels(written.write_to_memory(&size), g_free);
  std::filesystem::remove(file);
  ASSERT_EQ(size, ours.size());
  EXPECT_EQ(std::memcmp(writtenPixels.get(), ours.data(), size), 0);
}

TEST(ImageWrite, PngIsRgba8WithSrgbAndExactSize) {
  auto dir = std::filesystem::temp_directory_path() / "cameo_image_test";
  std::filesystem::create_directories(dir);
  auto file = dir / "out.png";
  cornersImage().colorControls(-0.22, 0.65).writePng(file);
  vips::VImage back = vips::VImage::new_from_file(file.c_str());
  EXPECT_EQ(back.width(), 4);
  EXPECT_EQ(back.height(), 3);
  EXPECT_EQ(back.bands(), 4);
  EXPECT_EQ(back.format(), VIPS_FORMAT_UCHAR);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Walked chunk by chunk: the colour space is an sRGB chunk ahead of the
  // pixel data, holding one byte (the rendering intent).
  ASSERT_EQ(bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)), 0);
  auto readUint32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  std::vector<std::string> types;
  uint32_t srgbLength = 0;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = readUint32(at);
    types.push_back(bytes.substr(at + 4, 4));
    if (types.back() == "sRGB") srgbLength = length;
    at += 12 + size_t(length);
  }
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  const auto srgb = std::find(types.begin(), types.end(), "sRGB");
  ASSERT_NE(srgb, types.end()) << "the colour space is recorded";
  EXPECT_LT(srgb - types.begin(), std::find(types.begin(), types.end(), "IDAT") - types.begin());
  EXPECT_EQ(srgbLength, 1u);
  std::filesystem::remove_all(dir);

  EXPECT_THROW(cornersImage().writePng("/nonexistent-folder/out.png"), ImagingError);
}

}  // namespace
}  // namespace cameo
