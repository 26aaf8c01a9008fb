/*
 * Loads binary PPM images and makes or scales RGB ones. Pixels lie row by row, three bytes each
 * with no gap between rows, so the reader can fill the array in one read and the resizer can index
 * it directly.
 */
#include "segmentation/segmentation_test_support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace cameo::testing {

RgbImage readPpm(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot open " + file.string());
  // A token that starts with # drops the rest of its line, so comments may stand between header
  // fields.
  auto nextToken = [&]() {
    std::string token;
    while (stream >> token) {
      if (token[0] != '#') return token;
      std::string comment;
      std::getline(stream, comment);
    }
    throw std::runtime_error("truncated PPM header in " + file.string());
  };
  if (nextToken() != "P6") throw std::runtime_error(file.string() + " is not a binary PPM");
  RgbImage image;
  image.width = std::stoll(nextToken());
  image.height = std::stoll(nextToken());
  if (nextToken() != "255") throw std::runtime_error(file.string() + " is not an 8-bit PPM");
  // Pixel bytes can themselves have the value of a space or newline, so skipping whitespace here
  // as >> does would lose data.
  stream.get();  // the single whitespace byte before the pixels
  image.pixels.resize(size_t(image.width * image.height * 3));
  if (!stream.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(image.pixels.size()))) {
    throw std::runtime_error("truncated pixels in " + file.string());
  }
  return image;
}

RgbImage portrait256() { return readPpm(std::filesystem::path(CAMEO_SEGMENTATION_TESTDATA) / "astronaut_256.ppm"); }

RgbImage uniformImage(int64_t width, int64_t height, uint8_t grey) {
  return RgbImage{width, height, std::vector<uint8_t>(size_t(width * height * 3), grey)};
}

RgbImage resizeRgb(const RgbImage& source, int64_t width, int64_t height) {
  RgbImage target{width, height, std::vector<uint8_t>(size_t(width * height * 3))};
  // Gives the two source samples around target t and the weight of the upper one, with pixel
  // centres at half positions. From 2 to 4 samples, t = 0 falls at -0.25 and is held at 0, t = 1
  // falls at 0.25, and t = 3 at 1.25, where both samples are the last one and the weight has no
  // effect.
  auto tap = [](int64_t t, int64_t sourceSize, int64_t targetSize, int64_t& lower, int64_t& upper, double& weight) {
    double position = std::max(0.0, (double(t) + 0.5) * double(sourceSize) / double(targetSize) - 0.5);
    lower = std::min<int64_t>(int64_t(position), sourceSize - 1);
    upper = std::min(lower + 1, sourceSize - 1);
    weight = position - double(lower);
  };
  for (int64_t y = 0; y < height; ++y) {
    int64_t y0, y1;
    double wy;
    tap(y, source.height, height, y0, y1, wy);
    for (int64_t x = 0; x < width; ++x) {
      int64_t x0, x1;
      double wx;
      tap(x, source.width, width, x0, x1, wx);
      for (int64_t c = 0; c < 3; ++c) {
        auto at = [&](int64_t sx, int64_t sy) { return double(source.pixels[size_t((sy * source.width + sx) * 3 + c)]); };
        double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx, bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
        // Both weights lie between 0 and 1, so the blend stays within 0..255 and the cast cannot
        // wrap.
        target.pixels[size_t((y * width + x) * 3 + c)] = uint8_t(std::lround(top * (1 - wy) + bottom * wy));
      }
    }
  }
  return target;
}

}  // namespace cameo::testing
