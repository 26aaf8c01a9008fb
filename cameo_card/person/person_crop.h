#pragma once
// Square windows around detected people, and the two ways between a window
// and the image it was cut from: sampling the window's pixels at a network's
// input size, and laying the network's per-pixel answer back over the image.
//
// Coordinates here are those of an RgbImage: pixels of the image the boxes
// were found on, x to the right and y down from the top-left corner, pixel
// (i, j) covering [i, i + 1) x [j, j + 1). A window may reach past the image's
// edges; what lies outside is padded with the nearest edge pixel.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "segmentation/person_mask.h"
#include "segmentation/pose_presence.h"

namespace cameo {

// An axis-aligned box in image pixels, x0 <= x1 and y0 <= y1.
struct PixelBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  double longerSide() const { return std::max(width(), height()); }
  // The box grown on every side by `fraction` of its longer side.
  PixelBox grown(double fraction) const {
    const double by = fraction * longerSide();
    return {x0 - by, y0 - by, x1 + by, y1 + by};
  }
};

// A square part of an image: [left, left + side) x [top, top + side).
struct CropWindow {
  double left = 0, top = 0, side = 0;
  PixelBox box() const { return {left, top, left + side, top + side}; }
};

// Room left around a person's box on every side, as a fraction of the box's
// longer side: enough for hair, hands and elbows that a detector's box cuts
// off, and for the network to see the person against some background.
constexpr double kCropMargin = 0.2;

// The square window around a box: the box's longer side plus kCropMargin of
// it on each side (but no more than the image's long side), centred on the
// box. Along an axis where the window fits in the image it is shifted inside
// (the person may then sit off-centre); where it is larger than the image it
// stays centred and reaches past both edges. The box must be non-empty.
CropWindow cropAround(const PixelBox& box, int64_t imageWidth, int64_t imageHeight);

// The window around the smallest box holding both boxes, as cropAround places it.
CropWindow mergedWindow(const PixelBox& a, const PixelBox& b, int64_t imageWidth, int64_t imageHeight);

// Maps points between the image and a size x size crop of a window, in
// continuous coordinates (a pixel's centre is at +0.5).
struct CropTransform {
  CropWindow window;
  int64_t size = 0;
  double scale() const { return window.side / double(size); }  // image px per crop px
  double imageX(double cropX) const { return window.left + cropX * scale(); }
  double imageY(double cropY) const { return window.top + cropY * scale(); }
  double cropX(double imageX) const { return (imageX - window.left) / scale(); }
  double cropY(double imageY) const { return (imageY - window.top) / scale(); }
};

// The window's pixels as a size x size RGB image. Each crop pixel averages
// the image over its footprint (a few bilinear samples per side when the
// window is larger than the crop), edges padded with the nearest pixel.
RgbImage sampleCrop(const RgbImage& image, const CropTransform& transform);

// The image and its successive halvings (each pixel the mean of the 2 x 2
// it covers), down to kCropSize-ish: a crop much smaller than its window is
// sampled from the level where each crop pixel spans one to two pixels, a
// few taps instead of many. Built once per photograph.
class ImagePyramid {
 public:
  explicit ImagePyramid(const RgbImage& image, int64_t smallestSide = 256);
  // Level 0 is the image itself (held by reference: it must outlive this).
  size_t levels() const { return 1 + halvings_.size(); }
  const RgbImage& level(size_t i) const { return i == 0 ? image_ : halvings_[i - 1]; }

 private:
  const RgbImage& image_;
  std::vector<RgbImage> halvings_;
};

// The window's pixels as sampleCrop gives them from level 0, taken from the
// deepest level on which each crop pixel still spans at least one pixel.
RgbImage sampleCrop(const ImagePyramid& pyramid, const CropTransform& transform);

// The close window around a box: its longer side plus kCloseMargin of it on
// each side, placed as cropAround places windows. The loose crop's context
// can hold more than the person (the whole room with a nearer person in
// it), and the segmenter may then attend to the other figure and see only a
// little of this one; on the close window the person fills the frame.
constexpr double kCloseMargin = 0.05;
CropWindow closeAround(const PixelBox& box, int64_t imageWidth, int64_t imageHeight);

// A square window turned about its centre by `angle` radians: the crop's
// upward direction, (0, -1), lies along (sin angle, -cos angle) in the image,
// so a positive angle leans the window's top towards the image's right.
struct TurnedWindow {
  double centreX = 0, centreY = 0, side = 0, angle = 0;
};

// Maps points between the image and a size x size crop of a turned window,
// in continuous coordinates (a pixel's centre is at +0.5).
struct TurnedTransform {
  TurnedTransform(const TurnedWindow& turnedWindow, int64_t cropSize);
  TurnedWindow window;
  int64_t size = 0;
  double scale() const { return window.side / double(size); }  // image px per crop px
  void toImage(double cropX, double cropY, double& imageX, double& imageY) const;
  void toCrop(double imageX, double imageY, double& cropX, double& cropY) const;

 private:
  double cosine_ = 1, sine_ = 0;  // of the angle, once: every crop pixel is mapped
};

// The turned window's pixels as a size x size RGB image, sampled as
// sampleCrop samples an upright window (edges padded with the nearest pixel).
RgbImage sampleCrop(const ImagePyramid& pyramid, const TurnedTransform& transform);

// A turned crop's mask (transform.size square) seen from an upright crop:
// each pixel of `target`'s crop gets the mask sampled bilinearly at its
// centre, 0 where that lies outside the turned window.
PersonMask turnedMaskInto(const PersonMask& mask, const TurnedTransform& transform, const CropTransform& target);

// How far each pixel of `target`'s crop lies inside the turned window, as a
// weight for what the turned crop says there: 1 from kWindowEdgeFade of the
// window's side in from its edges, falling to 0 at them and 0 beyond, where
// the turned crop saw nothing. target.size x target.size values, row by row.
std::vector<float> turnedWindowWeights(const TurnedTransform& transform, const CropTransform& target);

// The window the pose network is meant to see a body in, from the landmarks
// it placed on an upright crop: centred on the hips, turned so that the
// shoulders lie straight above them, its side kBodyMargin times the widest
// reach of any landmark from the hips, both ways. A person leaning over a
// table, crouching or seen off-centre in a box is then seen as the network
// learnt bodies, and its mask follows the body rather than what lies where
// a guess at hidden legs would put them. None when the shoulders or hips are
// not placed with at least kLandmarkPresent presence.
constexpr double kBodyMargin = 1.25;
constexpr float kLandmarkPresent = 0.5f;
std::optional<TurnedWindow> bodyWindow(const std::vector<PoseLandmark>& landmarks, const CropTransform& crop);

// A probability plane over the image, one float in [0, 1] per pixel.
struct ProbabilityMap {
  int64_t width = 0, height = 0;
  std::vector<float> values;
  ProbabilityMap(int64_t w, int64_t h) : width(w), height(h), values(size_t(w * h), 0.0f) {}
  float at(int64_t x, int64_t y) const { return values[size_t(y * width + x)]; }
};

// A probability as a mask byte: clamped to [0, 1], times 255, rounded half
// away from zero (as lround, without its call per pixel: the product plus
// one half is exact in a double, so truncating it rounds).
inline uint8_t probabilityByte(float probability) {
  const float scaled = (probability > 0.0f ? std::min(probability, 1.0f) : 0.0f) * 255.0f;
  return uint8_t(int(double(scaled) + 0.5));
}

// The weight that confines a crop's answer to its people: 1 inside any of the
// boxes grown by `grow` of their longer side, falling linearly to 0 over a
// further `fade` of it, 0 beyond.
class BoxesKeep {
 public:
  BoxesKeep(std::vector<PixelBox> boxes, double grow, double fade);
  float operator()(double x, double y) const;

 private:
  struct Grown {
    PixelBox inner;
    double fade;
  };
  std::vector<Grown> boxes_;
};

// Joins the pose network's mask of the person it follows in a crop into the
// general segmenter's mask of the same crop (both size x size, 255 = person):
// where the general mask is sure (at least kGeneralSure) it stands, as the
// shoulders of a head-and-shoulders portrait, which the pose network leaves
// out; elsewhere each pixel becomes max(pose, general * min(1, pose /
// kPoseSupport)), so the pose mask adds limbs, and the general mask's doubts
// (a table rail, the crowd behind a player) count only where the pose
// network sees some of the person. Done only when the pose mask is of
// `box`'s person: inside the box it must hold at least kPoseAgreement of
// what the general mask holds there (it may follow a neighbour instead).
// Returns whether the masks were joined; `general` is untouched otherwise.
constexpr float kGeneralSure = 0.9f;  // as sure as the refinement takes it
constexpr float kPoseSupport = 0.3f;
constexpr double kPoseAgreement = 0.5;  // measured: another person's 0.1, the box's own 0.7 and more
bool joinPoseMask(PersonMask& general, const PersonMask& pose, const CropTransform& transform, const PixelBox& box);

// Whether joinPoseMask would join these masks: the pose mask is of `box`'s
// person (and both are of the crop's size).
bool poseMaskFollows(const PersonMask& general, const PersonMask& pose, const CropTransform& transform,
                     const PixelBox& box);

// The mean of a crop's mask (0..1) over the band around `box` that belongs
// to nobody else: between the box grown by `inner` and by `outer` (both
// fractions of its longer side), inside the image (imageWidth x imageHeight)
// and outside every box of `others`. A person stands out from such ground;
// a patch of crowd or texture that the segmenter takes wholesale goes on
// past the box. -1 when the band holds no pixel of the image.
double surroundingMean(const PersonMask& cropMask, const CropTransform& transform, const PixelBox& box,
                       const std::vector<PixelBox>& others, double inner, double outer, int64_t imageWidth,
                       int64_t imageHeight);

// The mean of a crop's mask (0..1) over `box` itself, inside the image:
// how much of the box the crop's network takes for a person. -1 when the box
// holds no pixel of the image.
double boxMean(const PersonMask& cropMask, const CropTransform& transform, const PixelBox& box, int64_t imageWidth,
               int64_t imageHeight);

// Lays a crop's mask (size x size bytes, 255 = certainly person) back over
// the image: every image pixel whose centre falls inside the window gets the
// mask sampled bilinearly there, times keep at that centre, and the map keeps
// the larger of that and what it held. Pixels outside the window are
// untouched, so each person's answer stays within its own window.
//
// A network sees nothing past its window's edge, so a body crossing an edge
// that lies inside the photograph would end there in a straight cut. The
// answer fades in from such an edge over kWindowEdgeFade of the window's
// side (edges on or beyond the photograph's frame do not fade), and what
// another window sees beyond it takes over. kCloseMargin and kCropMargin
// leave the person's own box clear of the fade.
constexpr double kWindowEdgeFade = 0.04;
void layCropOver(ProbabilityMap& map, const PersonMask& cropMask, const CropTransform& transform,
                 const BoxesKeep& keep);

// The same for another crop of the image: each pixel of `target` (its crop
// of targetTransform, inside the imageWidth x imageHeight image) takes the
// larger of its own value and `source`'s at the same point of the image,
// sampled bilinearly, faded in from the source window's edges that lie
// inside the image as layCropOver fades them; pixels outside the source
// window keep their own.
void layCropInto(PersonMask& target, const CropTransform& targetTransform, const PersonMask& source,
                 const CropTransform& sourceTransform, int64_t imageWidth, int64_t imageHeight);

}  // namespace cameo
