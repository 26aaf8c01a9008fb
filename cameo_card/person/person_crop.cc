/*
 * Chooses square windows around boxes and body landmarks, samples them from an image as crops of a
 * given size, and lays masks made on such crops onto other grids. Windows are held in image
 * coordinates; a CropTransform or TurnedTransform carries points between image and crop, with
 * pixel i centred at i + 0.5 on both sides. Large windows are read from a halved level of an
 * ImagePyramid, which has to be built first, and then averaged over a few taps per pixel. Laid
 * crops join by the larger value, so their order does not change the union. The remaining
 * functions compare or average masks inside boxes on the same grids.
 */
#include "person/person_crop.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cameo {
namespace {

// Samples per side and crop pixel when the window is larger than the crop:
// enough to average away the aliasing of a 4x shrink, more costs time for
// nothing the network would notice.
constexpr int kMaxSamplesPerSide = 4;
constexpr int kChannels = 3;

// Left (or top) edge of a window of `side` along an axis of `length`: inside
// the image when it fits, otherwise covering it whole.
double placeAlongAxis(double centre, double side, double length) {
  // The two bounds swap roles when the window outgrows the image, which keeps them in the order
  // clamp needs. With length 100 and centre 10, a side of 40 gives bounds 0 and 60 and a left edge
  // of 0; a side of 140 gives -40 and 0 and a left edge of -40, so the window covers the whole
  // axis.
  const double lowest = std::min(0.0, length - side), highest = std::max(0.0, length - side);
  return std::clamp(centre - side / 2, lowest, highest);
}

// Bilinear sample of one channel at a continuous position, edges repeated.
struct EdgeClampedSampler {
  // Held by reference, so the image must outlive the sampler; it also needs at least one pixel
  // each way, or the clamps below would get crossed bounds.
  const RgbImage& image;
  void sample(double x, double y, float out[kChannels]) const {
    // Shifting by half a pixel makes whole numbers fall on pixel centres: x = 2.25 becomes 1.75, a
    // quarter of pixel 1 and three quarters of pixel 2.
    const double fx = x - 0.5, fy = y - 0.5;
    const double floorX = std::floor(fx), floorY = std::floor(fy);
    const float wx = float(fx - floorX), wy = float(fy - floorY);
    // Clamped only after the weights are taken, so beyond an edge both neighbours become the same
    // edge pixel and the weights no longer matter.
    const int64_t x0 = std::clamp<int64_t>(int64_t(floorX), 0, image.width - 1);
    const int64_t x1 = std::clamp<int64_t>(int64_t(floorX) + 1, 0, image.width - 1);
    const int64_t y0 = std::clamp<int64_t>(int64_t(floorY), 0, image.height - 1);
    const int64_t y1 = std::clamp<int64_t>(int64_t(floorY) + 1, 0, image.height - 1);
    const uint8_t* row0 = image.pixels.data() + size_t(y0 * image.width) * kChannels;
    const uint8_t* row1 = image.pixels.data() + size_t(y1 * image.width) * kChannels;
    for (int c = 0; c < kChannels; ++c) {
      const float top = float(row0[x0 * kChannels + c]) * (1 - wx) + float(row0[x1 * kChannels + c]) * wx;
      const float bottom = float(row1[x0 * kChannels + c]) * (1 - wx) + float(row1[x1 * kChannels + c]) * wx;
      out[c] = top * (1 - wy) + bottom * wy;
    }
  }
};

}  // namespace

// The window is square and holds the whole box; near a border it is pushed inwards rather than
// cut, so the box need not be at its centre.
CropWindow cropAround(const PixelBox& box, int64_t imageWidth, int64_t imageHeight) {
  // Past the image's own square a window sees only edge pixels smeared
  // outwards: no context, and the person smaller to the networks, whose
  // doubt then goes either way (a flag beside a portrait taken for an arm).
  const double longer = box.longerSide();
  // The margin is given up first: with a margin of 0.25, a box 380 long in a 400 x 300 image would
  // ask for 570 and gets 400. The outer max keeps a box that is itself longer than the image from
  // being cut.
  const double side =
      std::max(longer, std::min(longer * (1 + 2 * kCropMargin), double(std::max(imageWidth, imageHeight))));
  return {placeAlongAxis((box.x0 + box.x1) / 2, side, double(imageWidth)),
          placeAlongAxis((box.y0 + box.y1) / 2, side, double(imageHeight)), side};
}

// The margin is taken from the union of the two boxes, not from either one, so the window also
// holds whatever lies between them.
CropWindow mergedWindow(const PixelBox& a, const PixelBox& b, int64_t imageWidth, int64_t imageHeight) {
  const PixelBox both{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
  return cropAround(both, imageWidth, imageHeight);
}

namespace {

// A size x size crop whose continuous point (u, v) lies at at(u, v) in the
// image: each crop pixel averages samples x samples bilinear taps over its
// footprint, samples from the crop's scale (image px per crop px).
template <class Map>
RgbImage sampleMapped(const RgbImage& image, int64_t size, double scale, Map at) {
  RgbImage crop{size, size, std::vector<uint8_t>(size_t(size * size) * kChannels)};
  // A scale of 2.5 takes 3 taps per side and one of 9 stops at 4; enlarging, with a scale below 1,
  // still takes one.
  const int samples = std::clamp(int(std::ceil(scale)), 1, kMaxSamplesPerSide);
  const float share = 1.0f / float(samples * samples);
  const EdgeClampedSampler sampler{image};
  uint8_t* out = crop.pixels.data();
  for (int64_t v = 0; v < size; ++v) {
    for (int64_t u = 0; u < size; ++u) {
      float sum[kChannels] = {0, 0, 0};
      for (int j = 0; j < samples; ++j) {
        // Taps sit at the centres of equal parts of the crop pixel: with two per side, at 0.25 and
        // 0.75. A single tap falls on the pixel's centre.
        const double cropY = double(v) + (j + 0.5) / samples;
        for (int i = 0; i < samples; ++i) {
          double x = 0, y = 0;
          at(double(u) + (i + 0.5) / samples, cropY, x, y);
          float value[kChannels];
          sampler.sample(x, y, value);
          for (int c = 0; c < kChannels; ++c) sum[c] += value[c];
        }
      }
      // The pointer advances through rows, pixels and channels in the loops' own order, so
      // changing the nesting would scramble the crop.
      for (int c = 0; c < kChannels; ++c) *out++ = uint8_t(std::clamp(std::lround(sum[c] * share), 0L, 255L));
    }
  }
  return crop;
}

}  // namespace

// Without a turn each axis maps on its own, so x depends on u alone and y on v alone.
RgbImage sampleCrop(const RgbImage& image, const CropTransform& transform) {
  return sampleMapped(image, transform.size, transform.scale(), [&](double u, double v, double& x, double& y) {
    x = transform.imageX(u);
    y = transform.imageY(v);
  });
}

namespace {

// The image halved: each output pixel the mean of the (up to) 2 x 2 input
// pixels it covers; an odd last column or row averages what there is.
RgbImage halved(const RgbImage& image) {
  // Rounded up so that an odd last column is kept: a width of 5 gives 3, and output column 2 reads
  // input column 4 twice.
  const int64_t width = (image.width + 1) / 2, height = (image.height + 1) / 2;
  RgbImage out{width, height, std::vector<uint8_t>(size_t(width * height) * kChannels)};
  for (int64_t y = 0; y < height; ++y) {
    const int64_t y0 = 2 * y, y1 = std::min(2 * y + 1, image.height - 1);
    const uint8_t* row0 = image.pixels.data() + size_t(y0 * image.width) * kChannels;
    const uint8_t* row1 = image.pixels.data() + size_t(y1 * image.width) * kChannels;
    uint8_t* dst = out.pixels.data() + size_t(y * width) * kChannels;
    for (int64_t x = 0; x < width; ++x) {
      const int64_t x0 = 2 * x, x1 = std::min(2 * x + 1, image.width - 1);
      for (int c = 0; c < kChannels; ++c) {
        // A repeated edge pixel is counted twice, which keeps the divisor at 4 in every case.
        // Adding 2 rounds to nearest, and the largest sum, 1020, still gives 255.
        const int sum = row0[x0 * kChannels + c] + row0[x1 * kChannels + c] + row1[x0 * kChannels + c] + row1[x1 * kChannels + c];
        *dst++ = uint8_t((sum + 2) / 4);
      }
    }
  }
  return out;
}

}  // namespace

// Halves for as long as the result's shorter side stays at least smallestSide: 1000 x 600 with a
// smallest side of 100 gives 500 x 300 and 250 x 150, then stops. smallestSide must be at least 1,
// because a side of 1 halves to 1 and a limit of 0 would never end the loop.
ImagePyramid::ImagePyramid(const RgbImage& image, int64_t smallestSide) : image_(image) {
  const RgbImage* last = &image_;
  while (std::min(last->width, last->height) >= 2 * smallestSide) {
    // halved() has finished reading *last before the container grows, and the pointer is taken
    // anew afterwards, so moved elements do no harm.
    halvings_.push_back(halved(*last));
    last = &halvings_.back();
  }
}

RgbImage sampleCrop(const ImagePyramid& pyramid, const CropTransform& transform) {
  // Climbs while the next level would still have at least one pixel per crop pixel. A scale of 5
  // passes 2 and 4 but not 8, so level 2 is read, where the scale is 1.25 and two taps per side
  // suffice. If the levels run out, a larger scale is left to the taps, up to their limit.
  size_t level = 0;
  while (level + 1 < pyramid.levels() && transform.scale() >= double(int64_t(2) << level)) ++level;
  // Coordinates on level L are those of level 0 divided by 2^L: pixel i of
  // level L covers [2^L i, 2^L (i + 1)) of the image.
  const double factor = double(int64_t(1) << level);
  // The window shrinks with the level while the crop size stays, so the output has the same size
  // and framing whichever level is read.
  const CropTransform onLevel{{transform.window.left / factor, transform.window.top / factor, transform.window.side / factor},
                              transform.size};
  return sampleCrop(pyramid.level(level), onLevel);
}

// Unlike cropAround, the margin is not capped by the image's size, so the window may reach past
// the image; the sampler then repeats edge pixels there.
CropWindow closeAround(const PixelBox& box, int64_t imageWidth, int64_t imageHeight) {
  const double side = box.longerSide() * (1 + 2 * kCloseMargin);
  return {placeAlongAxis((box.x0 + box.x1) / 2, side, double(imageWidth)),
          placeAlongAxis((box.y0 + box.y1) / 2, side, double(imageHeight)), side};
}

// The sine and cosine are taken once here because toImage runs for every tap; a window with
// another angle needs a new transform.
TurnedTransform::TurnedTransform(const TurnedWindow& turnedWindow, int64_t cropSize)
    : window(turnedWindow), size(cropSize), cosine_(std::cos(turnedWindow.angle)), sine_(std::sin(turnedWindow.angle)) {}

// Turns about the crop's centre, which lands on the window's centre. With y growing downwards, a
// positive angle turns clockwise: at a quarter turn, a step up in the crop is a step right in the
// image.
void TurnedTransform::toImage(double cropX, double cropY, double& imageX, double& imageY) const {
  const double dx = (cropX - double(size) / 2) * scale(), dy = (cropY - double(size) / 2) * scale();
  imageX = window.centreX + cosine_ * dx - sine_ * dy;
  imageY = window.centreY + sine_ * dx + cosine_ * dy;
}

// The exact inverse of toImage: the opposite turn first, then the division by the scale, which
// must not be zero. Points outside the window give coordinates below 0 or beyond the crop's size,
// and callers here rely on that to tell them apart.
void TurnedTransform::toCrop(double imageX, double imageY, double& cropX, double& cropY) const {
  const double dx = imageX - window.centreX, dy = imageY - window.centreY;
  cropX = (cosine_ * dx + sine_ * dy) / scale() + double(size) / 2;
  cropY = (-sine_ * dx + cosine_ * dy) / scale() + double(size) / 2;
}

RgbImage sampleCrop(const ImagePyramid& pyramid, const TurnedTransform& transform) {
  size_t level = 0;
  while (level + 1 < pyramid.levels() && transform.scale() >= double(int64_t(2) << level)) ++level;
  const double factor = double(int64_t(1) << level);
  const TurnedWindow& w = transform.window;
  // Both axes shrink by the same factor, so the angle carries over unchanged.
  const TurnedTransform onLevel{{w.centreX / factor, w.centreY / factor, w.side / factor, w.angle}, transform.size};
  return sampleMapped(pyramid.level(level), onLevel.size, onLevel.scale(),
                      [&](double u, double v, double& x, double& y) { onLevel.toImage(u, v, x, y); });
}

// Works backwards from each target pixel, through the image, to a point in the turned crop, so the
// result has no holes. The mask is read in the transform's crop pixels, so its sides should equal
// transform.size.
PersonMask turnedMaskInto(const PersonMask& mask, const TurnedTransform& transform, const CropTransform& target) {
  PersonMask out{target.size, target.size, target.size, std::vector<uint8_t>(size_t(target.size * target.size), 0)};
  const double side = double(transform.size);
  // The clamping is needed within the crop too: a point at 0.2 has its left neighbour at index -1.
  auto at = [&](int64_t x, int64_t y) {
    return float(mask.bytes[size_t(std::clamp<int64_t>(y, 0, mask.height - 1) * mask.bytesPerRow +
                                   std::clamp<int64_t>(x, 0, mask.width - 1))]);
  };
  for (int64_t v = 0; v < target.size; ++v) {
    for (int64_t u = 0; u < target.size; ++u) {
      double cropX = 0, cropY = 0;
      transform.toCrop(target.imageX(double(u) + 0.5), target.imageY(double(v) + 0.5), cropX, cropY);
      // Outside the turned window the mask says nothing and the pixel stays 0. That looks the same
      // as a confident 0 inside; turnedWindowWeights on the same pair of transforms tells the two
      // apart.
      if (cropX < 0 || cropY < 0 || cropX >= side || cropY >= side) continue;
      const double fx = cropX - 0.5, fy = cropY - 0.5;
      const double floorX = std::floor(fx), floorY = std::floor(fy);
      const float wx = float(fx - floorX), wy = float(fy - floorY);
      const int64_t x0 = int64_t(floorX), y0 = int64_t(floorY);
      const float top = at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx;
      const float bottom = at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx;
      out.bytes[size_t(v * target.size + u)] = uint8_t(std::lround(top * (1 - wy) + bottom * wy));
    }
  }
  return out;
}

// Gives one weight per target pixel, in the same row order as turnedMaskInto's bytes. All four
// window edges fade, including those at or past the image's border.
std::vector<float> turnedWindowWeights(const TurnedTransform& transform, const CropTransform& target) {
  std::vector<float> weights(size_t(target.size * target.size), 0.0f);
  const double side = double(transform.size), fade = kWindowEdgeFade * side;
  for (int64_t v = 0; v < target.size; ++v)
    for (int64_t u = 0; u < target.size; ++u) {
      double cropX = 0, cropY = 0;
      transform.toCrop(target.imageX(double(u) + 0.5), target.imageY(double(v) + 0.5), cropX, cropY);
      // Distance in crop pixels to the nearest edge, negative outside, where the clamp turns it
      // into 0. With a fade of 20, a point 5 inside weighs 0.25.
      const double inside = std::min({cropX, cropY, side - cropX, side - cropY});
      weights[size_t(v * target.size + u)] = float(std::clamp(inside / fade, 0.0, 1.0));
    }
  return weights;
}

// Builds a window centred on the middle of the hips and turned so that the shoulders lie straight
// above them in the crop. Its side comes from the farthest present landmark in any direction, so
// it does not depend on the angle. Landmarks are in the crop's pixels; the window returned is in
// the image's.
std::optional<TurnedWindow> bodyWindow(const std::vector<PoseLandmark>& landmarks, const CropTransform& crop) {
  // Must come before the lookups by index below.
  if (landmarks.size() < PosePresence::kLandmarks) return std::nullopt;
  const PoseLandmark& leftShoulder = landmarks[PosePresence::kLeftShoulder];
  const PoseLandmark& rightShoulder = landmarks[PosePresence::kRightShoulder];
  const PoseLandmark& leftHip = landmarks[PosePresence::kLeftHip];
  const PoseLandmark& rightHip = landmarks[PosePresence::kRightHip];
  // Both shoulders and both hips are required, since they give the centre and the direction.
  // Written as a negated comparison so that a presence that is not a number is refused too.
  for (const PoseLandmark* point : {&leftShoulder, &rightShoulder, &leftHip, &rightHip})
    if (!(point->presence >= kLandmarkPresent)) return std::nullopt;
  const double hipX = (leftHip.x + rightHip.x) / 2.0, hipY = (leftHip.y + rightHip.y) / 2.0;
  const double shoulderX = (leftShoulder.x + rightShoulder.x) / 2.0, shoulderY = (leftShoulder.y + rightShoulder.y) / 2.0;
  double reach = 0;
  for (const PoseLandmark& point : landmarks)
    if (point.presence >= kLandmarkPresent) reach = std::max(reach, std::hypot(point.x - hipX, point.y - hipY));
  // Shoulders and hips at one point give no direction, and a zero or infinite reach gives no
  // usable side. Otherwise the angle is 0 with the shoulders straight above the hips and a quarter
  // turn with them level to the right, matching the sense in which toImage turns.
  if (!(reach > 0) || !std::isfinite(reach) || (shoulderX == hipX && shoulderY == hipY)) return std::nullopt;
  // Crop pixels are square and upright, so the angle is the same in the image.
  return TurnedWindow{crop.imageX(hipX), crop.imageY(hipY), 2 * kBodyMargin * reach * crop.scale(),
                      std::atan2(shoulderX - hipX, hipY - shoulderY)};
}

// The fade's width is measured on the original box, not the grown one: a fade of 0.2 on a box 100
// long is 20 pixels, whatever the growth.
BoxesKeep::BoxesKeep(std::vector<PixelBox> boxes, double grow, double fade) {
  for (const PixelBox& box : boxes) {
    boxes_.push_back({box.grown(grow), fade * box.longerSide()});
  }
}

// Weighs a point 1 inside any grown box, falling linearly to 0 outside. Overlapping boxes do not
// add up, and with no boxes everything weighs 0.
float BoxesKeep::operator()(double x, double y) const {
  float best = 0;
  for (const Grown& grown : boxes_) {
    // The larger of the two axes' overshoots, not the straight-line distance, so the fade has
    // square corners. With a fade of 20, a point 5 to the right and 3 below is 5 outside and
    // weighs 0.75.
    const double outside = std::max({grown.inner.x0 - x, x - grown.inner.x1, grown.inner.y0 - y, y - grown.inner.y1, 0.0});
    const float weight = outside == 0 ? 1.0f : grown.fade > 0 ? float(std::max(0.0, 1 - outside / grown.fade)) : 0.0f;
    best = std::max(best, weight);
  }
  return best;
}

// Tells whether the pose mask holds enough of what the general mask holds within the box. Totals
// are compared, not positions.
bool poseMaskFollows(const PersonMask& general, const PersonMask& pose, const CropTransform& transform,
                     const PixelBox& box) {
  // The loops use one pixel index for both masks and for the transform, so all three must share a
  // size.
  if (general.width != pose.width || general.height != pose.height || general.width != transform.size ||
      general.height != transform.size)
    return false;
  double generalInBox = 0, poseInBox = 0;
  for (int64_t v = 0; v < general.height; ++v) {
    const double y = transform.imageY(double(v) + 0.5);
    if (y < box.y0 || y >= box.y1) continue;
    for (int64_t u = 0; u < general.width; ++u) {
      const double x = transform.imageX(double(u) + 0.5);
      if (x < box.x0 || x >= box.x1) continue;
      generalInBox += general.bytes[size_t(v * general.bytesPerRow + u)];
      poseInBox += pose.bytes[size_t(v * pose.bytesPerRow + u)];
    }
  }
  // The second condition matters when both masks are empty in the box: 0 >= 0 would otherwise
  // count as agreement.
  return poseInBox >= kPoseAgreement * generalInBox && poseInBox > 0;
}

// Changes general in place, over the whole crop and not just the box; on false it is left
// untouched.
bool joinPoseMask(PersonMask& general, const PersonMask& pose, const CropTransform& transform, const PixelBox& box) {
  if (!poseMaskFollows(general, pose, transform, box)) return false;
  for (int64_t v = 0; v < general.height; ++v) {
    uint8_t* out = general.bytes.data() + v * general.bytesPerRow;
    const uint8_t* followed = pose.bytes.data() + v * pose.bytesPerRow;
    for (int64_t u = 0; u < general.width; ++u) {
      const float p = float(followed[u]) / 255.0f, g = float(out[u]) / 255.0f;
      // A sure general value stands even where the pose value is higher. Elsewhere an unsure one
      // survives in proportion to the pose's support and never ends below p: were kPoseSupport
      // 0.5, g = 0.4 and p = 0.25 would give max(0.25, 0.4 * 0.5) = 0.25, while p = 0 clears the
      // pixel.
      const float joined = g >= kGeneralSure ? g : std::max(p, g * std::min(1.0f, p / kPoseSupport));
      out[u] = uint8_t(std::lround(joined * 255.0f));
    }
  }
  return true;
}

// Averages the mask in the ring between the box grown by inner and by outer, leaving out pixels
// inside the other boxes so that neighbours do not count as surroundings.
double surroundingMean(const PersonMask& cropMask, const CropTransform& transform, const PixelBox& box,
                       const std::vector<PixelBox>& others, double inner, double outer, int64_t imageWidth,
                       int64_t imageHeight) {
  const PixelBox near = box.grown(inner), far = box.grown(outer);
  auto inside = [](const PixelBox& b, double x, double y) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; };
  double sum = 0;
  int64_t count = 0;
  for (int64_t v = 0; v < cropMask.height; ++v) {
    const double y = transform.imageY(double(v) + 0.5);
    // Beyond the image the crop holds only repeated edge pixels, so the mask there is no evidence.
    if (y < 0 || y >= double(imageHeight) || y < far.y0 || y >= far.y1) continue;
    for (int64_t u = 0; u < cropMask.width; ++u) {
      const double x = transform.imageX(double(u) + 0.5);
      if (x < 0 || x >= double(imageWidth) || !inside(far, x, y) || inside(near, x, y)) continue;
      if (std::any_of(others.begin(), others.end(), [&](const PixelBox& o) { return inside(o, x, y); })) continue;
      sum += cropMask.bytes[size_t(v * cropMask.bytesPerRow + u)];
      ++count;
    }
  }
  // Between 0 and 1, so ten pixels summing to 510 give 0.2. The -1 means that no pixel qualified,
  // and callers must tell it from a true mean of 0.
  return count > 0 ? sum / (255.0 * double(count)) : -1;
}

// Returns -1, like surroundingMean, when no crop pixel has its centre inside both the box and the
// image.
double boxMean(const PersonMask& cropMask, const CropTransform& transform, const PixelBox& box, int64_t imageWidth,
               int64_t imageHeight) {
  // The band between the box shrunk by its whole longer side (nothing) and
  // the box itself.
  return surroundingMean(cropMask, transform, box, {}, -1, 0, imageWidth, imageHeight);
}

// Resamples one crop's mask onto another crop's grid through the image coordinates they share.
// Target pixels outside the source window or the image keep what they hold.
void layCropInto(PersonMask& target, const CropTransform& targetTransform, const PersonMask& source,
                 const CropTransform& sourceTransform, int64_t imageWidth, int64_t imageHeight) {
  const CropWindow& window = sourceTransform.window;
  const double fade = kWindowEdgeFade * window.side;
  // An edge at or past the image's border counts as infinitely far and does not fade: nothing
  // continues beyond it, and a person cut off by the photograph's edge must stay solid there.
  const double inf = std::numeric_limits<double>::infinity();
  const double last = double(source.width - 1), lastRow = double(source.height - 1);
  auto at = [&](int64_t x, int64_t y) { return float(source.bytes[size_t(y * source.bytesPerRow + x)]); };
  for (int64_t v = 0; v < target.height; ++v) {
    const double y = targetTransform.imageY(double(v) + 0.5);
    if (y < 0 || y >= double(imageHeight) || y < window.top || y >= window.top + window.side) continue;
    const double fromTop = window.top > 0 ? y - window.top : inf;
    const double fromBottom = window.top + window.side < double(imageHeight) ? window.top + window.side - y : inf;
    // Clamped before the conversion to an integer, so truncation equals floor and the neighbours
    // below need no lower bound.
    const double fy = std::clamp(sourceTransform.cropY(y) - 0.5, 0.0, lastRow);
    const int64_t y0 = int64_t(fy), y1 = std::min<int64_t>(y0 + 1, source.height - 1);
    const float wy = float(fy - double(y0));
    uint8_t* out = target.bytes.data() + v * target.bytesPerRow;
    for (int64_t u = 0; u < target.width; ++u) {
      const double x = targetTransform.imageX(double(u) + 0.5);
      if (x < 0 || x >= double(imageWidth) || x < window.left || x >= window.left + window.side) continue;
      const double fromLeft = window.left > 0 ? x - window.left : inf;
      const double fromRight = window.left + window.side < double(imageWidth) ? window.left + window.side - x : inf;
      const double edge = std::min({fromTop, fromBottom, fromLeft, fromRight});
      const float weight = fade > 0 ? float(std::min(1.0, edge / fade)) : 1.0f;
      const double fx = std::clamp(sourceTransform.cropX(x) - 0.5, 0.0, last);
      const int64_t x0 = int64_t(fx), x1 = std::min<int64_t>(x0 + 1, source.width - 1);
      const float wx = float(fx - double(x0));
      const float top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
      const float bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
      const float value = (top * (1 - wy) + bottom * wy) * weight;
      // Keeping the larger value lets a faded edge never weaken what another crop has already laid
      // there.
      out[u] = std::max(out[u], uint8_t(std::lround(value)));
    }
  }
}

// The map's pixels must be those of the image in which the window and the keep boxes are
// expressed, since the positions are used without scaling.
void layCropOver(ProbabilityMap& map, const PersonMask& cropMask, const CropTransform& transform,
                 const BoxesKeep& keep) {
  const CropWindow& window = transform.window;
  // Pixels whose centre x + 0.5 lies in [left, left + side).
  const int64_t firstX = std::max<int64_t>(0, int64_t(std::ceil(window.left - 0.5)));
  // With left = 2.5 and side = 3 the range runs from 2 up to but not including 5: the centres 2.5,
  // 3.5 and 4.5 are inside and 5.5 is not.
  const int64_t endX = std::min<int64_t>(map.width, int64_t(std::ceil(window.left + window.side - 0.5)));
  const int64_t firstY = std::max<int64_t>(0, int64_t(std::ceil(window.top - 0.5)));
  const int64_t endY = std::min<int64_t>(map.height, int64_t(std::ceil(window.top + window.side - 0.5)));
  const int64_t last = cropMask.width - 1, lastRow = cropMask.height - 1;
  auto maskAt = [&](int64_t x, int64_t y) { return float(cropMask.bytes[size_t(y * cropMask.bytesPerRow + x)]); };
  // Distance from the window's edges that lie inside the image, over the
  // fade's width: 1 and more is clear of every such edge.
  const double fade = kWindowEdgeFade * window.side;
  const double inf = std::numeric_limits<double>::infinity();
  const bool leftInside = window.left > 0, topInside = window.top > 0;
  const bool rightInside = window.left + window.side < double(map.width);
  const bool bottomInside = window.top + window.side < double(map.height);
  // Serves both axes, as the window is square; low is its left or top edge. An edge outside the
  // image gives infinity, which the min turns into full weight.
  auto edgeWeight = [&](double x, bool lowInside, bool highInside, double low) {
    const double fromLow = lowInside ? x - low : inf, fromHigh = highInside ? low + window.side - x : inf;
    return fade > 0 ? std::min(1.0, std::min(fromLow, fromHigh) / fade) : 1.0;
  };
  for (int64_t y = firstY; y < endY; ++y) {
    const double rowWeight = edgeWeight(double(y) + 0.5, topInside, bottomInside, window.top);
    const double fy = transform.cropY(double(y) + 0.5) - 0.5;
    const double floorY = std::floor(fy);
    const float wy = float(fy - floorY);
    const int64_t y0 = std::clamp<int64_t>(int64_t(floorY), 0, lastRow), y1 = std::clamp<int64_t>(int64_t(floorY) + 1, 0, lastRow);
    for (int64_t x = firstX; x < endX; ++x) {
      // Near a corner the nearer edge alone decides, rather than the product of two fades; the
      // keep weight then multiplies the result.
      const float weight =
          keep(double(x) + 0.5, double(y) + 0.5) *
          float(std::min(rowWeight, edgeWeight(double(x) + 0.5, leftInside, rightInside, window.left)));
      // Spares the interpolation where the result would be 0, which could not raise a non-negative
      // map value.
      if (weight <= 0) continue;
      const double fx = transform.cropX(double(x) + 0.5) - 0.5;
      const double floorX = std::floor(fx);
      const float wx = float(fx - floorX);
      const int64_t x0 = std::clamp<int64_t>(int64_t(floorX), 0, last), x1 = std::clamp<int64_t>(int64_t(floorX) + 1, 0, last);
      const float top = maskAt(x0, y0) * (1 - wx) + maskAt(x1, y0) * wx;
      const float bottom = maskAt(x0, y1) * (1 - wx) + maskAt(x1, y1) * wx;
      const float probability = (top * (1 - wy) + bottom * wy) / 255.0f * weight;
      float& held = map.values[size_t(y * map.width + x)];
      // People's crops may overlap, so the map holds the strongest answer at each pixel and not a
      // sum, which could pass 1.
      held = std::max(held, probability);
    }
  }
}

}  // namespace cameo
