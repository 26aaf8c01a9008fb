/*
 * Converts points, boxes, images and maps between a stored pixel grid and its displayed
 * orientation. The switches in storedPoint and displayedPoint hold the geometry and must stay
 * inverses, case by case. Image and map copies both go through storedIndex, which applies
 * storedPoint to whole pixels, while boxes are converted by two opposite corners.
 */
#include "person/photo_orientation.h"

#include <algorithm>

namespace cameo {

// Past this point orientation_ is within 1 to 8, so the switches reach their default only for 1.
PhotoOrientation::PhotoOrientation(int orientation, int64_t storedWidth, int64_t storedHeight)
    : orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1),
      storedWidth_(storedWidth),
      storedHeight_(storedHeight) {}

void PhotoOrientation::storedPoint(double u, double v, double& x, double& y) const {
  const double w = double(storedWidth_), h = double(storedHeight_);
  switch (orientation_) {
    case 2: x = w - u, y = v; break;
    case 3: x = w - u, y = h - v; break;
    case 4: x = u, y = h - v; break;
    case 5: x = v, y = u; break;
    case 6: x = v, y = h - u; break;
    case 7: x = w - v, y = h - u; break;
    case 8: x = w - v, y = u; break;
    default: x = u, y = v; break;
  }
}

void PhotoOrientation::displayedPoint(double x, double y, double& u, double& v) const {
  const double w = double(storedWidth_), h = double(storedHeight_);
  switch (orientation_) {
    case 2: u = w - x, v = y; break;
    case 3: u = w - x, v = h - y; break;
    case 4: u = x, v = h - y; break;
    case 5: u = y, v = x; break;
    case 6: u = h - y, v = x; break;
    case 7: u = h - y, v = w - x; break;
    case 8: u = y, v = w - x; break;
    default: u = x, v = y; break;
  }
}

int64_t PhotoOrientation::storedIndex(int64_t u, int64_t v) const {
  // Pixel centres map onto pixel centres.
  double x = 0, y = 0;
  // Without the halves a flipped axis would land one past the end: orientation 6 on a 4 x 3 stored
  // grid would send u = 0 to y = 3. With them, (0, 0) maps to (0.5, 2.5), truncated to column 0,
  // row 2: index 8.
  storedPoint(double(u) + 0.5, double(v) + 0.5, x, y);
  return int64_t(y) * storedWidth_ + int64_t(x);
}

RgbImage PhotoOrientation::displayed(const RgbImage& stored) const {
  if (upright()) return stored;
  const int64_t width = displayedWidth(), height = displayedHeight();
  // Turning at most swaps the sides, so the byte count stays the same.
  RgbImage out{width, height, std::vector<uint8_t>(stored.pixels.size())};
  uint8_t* to = out.pixels.data();
  for (int64_t v = 0; v < height; ++v)
    for (int64_t u = 0; u < width; ++u, to += 3) {
      const uint8_t* from = &stored.pixels[size_t(storedIndex(u, v)) * 3];
      to[0] = from[0], to[1] = from[1], to[2] = from[2];
    }
  return out;
}

ProbabilityMap PhotoOrientation::stored(const ProbabilityMap& displayed) const {
  if (upright()) return displayed;
  ProbabilityMap out(storedWidth_, storedHeight_);
  // Distinct displayed pixels land on distinct stored ones, so a map with the displayed sides
  // fills `out` without gaps.
  for (int64_t v = 0; v < displayed.height; ++v)
    for (int64_t u = 0; u < displayed.width; ++u) out.values[size_t(storedIndex(u, v))] = displayed.at(u, v);
  return out;
}

PixelBox PhotoOrientation::storedBox(const PixelBox& displayed) const {
  double ax = 0, ay = 0, bx = 0, by = 0;
  storedPoint(displayed.x0, displayed.y0, ax, ay);
  storedPoint(displayed.x1, displayed.y1, bx, by);
  // Mirrors and turns can reverse the corners' order; min and max restore x0 <= x1 and y0 <= y1.
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

PixelBox PhotoOrientation::displayedBox(const PixelBox& stored) const {
  double au = 0, av = 0, bu = 0, bv = 0;
  displayedPoint(stored.x0, stored.y0, au, av);
  displayedPoint(stored.x1, stored.y1, bu, bv);
  return {std::min(au, bu), std::min(av, bv), std::max(au, bu), std::max(av, bv)};
}

int orientationShowingUpright(int quarterTurns) {
  static constexpr int kOrientations[4] = {1, 8, 3, 6};
  // The remainder of a negative number is negative in C++, hence the added 4: -1 becomes 3 and
  // yields 6.
  return kOrientations[((quarterTurns % 4) + 4) % 4];
}

}  // namespace cameo
