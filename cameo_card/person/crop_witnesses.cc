#include "person/crop_witnesses.h"

#include <algorithm>
#include <cmath>

#include "segmentation/trimap.h"

namespace cameo {
namespace {

// The part of `box` inside the image, as an area.
double areaInImage(const PixelBox& box, int64_t imageWidth, int64_t imageHeight) {
  const double width = std::min(box.x1, double(imageWidth)) - std::max(box.x0, 0.0);
  const double height = std::min(box.y1, double(imageHeight)) - std::max(box.y0, 0.0);
  return std::max(0.0, width) * std::max(0.0, height);
}

// How clearly a crop's window sees an image point: 1 from kWindowEdgeFade of
// its side in from the edges of the part of it inside the image, falling to
// 0 at them; 0 outside. Unlike a crop's own answer, which goes on to the
// photograph's frame, a witness fades there too: a body the frame cuts goes
// on beyond it, and what a network says along the frame is guessed from the
// padding (the three men's crops hold one man's hair along the top at 0.57
// and the others' at 0.00-0.05).
double sight(const CropWindow& window, double x, double y, int64_t imageWidth, int64_t imageHeight) {
  const double left = std::max(window.left, 0.0), top = std::max(window.top, 0.0);
  const double right = std::min(window.left + window.side, double(imageWidth));
  const double bottom = std::min(window.top + window.side, double(imageHeight));
  if (x < left || y < top || x >= right || y >= bottom) return 0;
  const double fromEdge = std::min({x - left, y - top, right - x, bottom - y});
  const double fade = kWindowEdgeFade * window.side;
  return fade > 0 ? std::min(1.0, fromEdge / fade) : 1.0;
}

// A crop's mask (0..1) at an image point inside its window, bilinearly.
float maskAt(const PersonMask& mask, const CropTransform& transform, double x, double y) {
  const double fx = std::clamp(transform.cropX(x) - 0.5, 0.0, double(mask.width - 1));
  const double fy = std::clamp(transform.cropY(y) - 0.5, 0.0, double(mask.height - 1));
  const int64_t x0 = int64_t(fx), y0 = int64_t(fy);
  const int64_t x1 = std::min<int64_t>(x0 + 1, mask.width - 1), y1 = std::min<int64_t>(y0 + 1, mask.height - 1);
  const float wx = float(fx - double(x0)), wy = float(fy - double(y0));
  auto at = [&](int64_t u, int64_t v) { return float(mask.bytes[size_t(v * mask.bytesPerRow + u)]); };
  const float top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx, bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
  return (top * (1 - wy) + bottom * wy) / 255.0f;
}

// witnesses(), with the person's own crop's mean over their box given.
bool witnessesWith(const CropAnswer& other, const CropAnswer& person, double ownMean, int64_t imageWidth,
                   int64_t imageHeight) {
  const PixelBox& box = person.box;
  const double boxArea = areaInImage(box, imageWidth, imageHeight);
  const CropWindow& window = other.transform.window;
  const PixelBox covered{std::max(box.x0, window.left), std::max(box.y0, window.top),
                         std::min(box.x1, window.left + window.side), std::min(box.y1, window.top + window.side)};
  if (ownMean <= 0 || boxArea <= 0 || covered.x1 <= covered.x0 || covered.y1 <= covered.y0 ||
      areaInImage(covered, imageWidth, imageHeight) < kWitnessCover * boxArea)
    return false;
  return boxMean(other.seen, other.transform, box, imageWidth, imageHeight) >= kWitnessShare * ownMean;
}

}  // namespace

bool witnesses(const CropAnswer& other, const CropAnswer& person, int64_t imageWidth, int64_t imageHeight) {
  return witnessesWith(other, person, boxMean(person.seen, person.transform, person.box, imageWidth, imageHeight),
                       imageWidth, imageHeight);
}

void yieldToWitnesses(std::vector<CropAnswer>& answers, size_t i, double reach, int64_t imageWidth,
                      int64_t imageHeight) {
  CropAnswer& person = answers[i];
  const double ownMean = boxMean(person.seen, person.transform, person.box, imageWidth, imageHeight);
  std::vector<const CropAnswer*> witnessing;
  for (size_t j = 0; j < answers.size(); ++j)
    if (j != i && witnessesWith(answers[j], person, ownMean, imageWidth, imageHeight)) witnessing.push_back(&answers[j]);
  if (witnessing.empty()) return;
  const PixelBox& box = person.box;
  const PixelBox laid = box.grown(reach);
  const CropTransform& transform = person.transform;
  constexpr float kFullSay = kWitnessSure / kRegionLow;
  for (int64_t v = 0; v < person.kept.height; ++v) {
    const double y = transform.imageY(double(v) + 0.5);
    uint8_t* row = person.kept.bytes.data() + v * person.kept.bytesPerRow;
    for (int64_t u = 0; u < person.kept.width; ++u) {
      const double x = transform.imageX(double(u) + 0.5);
      if (row[u] == 0 || (x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1) || x < laid.x0 || x >= laid.x1 ||
          y < laid.y0 || y >= laid.y1)
        continue;
      float cap = 1;
      for (const CropAnswer* witness : witnessing) {
        const float view = float(sight(witness->transform.window, x, y, imageWidth, imageHeight));
        if (view <= 0) continue;
        const float says = std::min(1.0f, maskAt(witness->seen, witness->transform, x, y) / kFullSay);
        cap = std::min(cap, 1 - view + view * says);
      }
      row[u] = std::min(row[u], uint8_t(std::lround(cap * 255.0f)));
    }
  }
}

}  // namespace cameo
