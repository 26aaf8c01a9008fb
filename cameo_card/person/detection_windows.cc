/*
 * Turns an image into detector looks, and their answers back into boxes in the image's own pixels.
 * detectPeople drives it: it asks detectionWindows for the regions, has windowPixels cut and
 * shrink them, scales and shifts the boxes back, and hands them to mergeWindowDetections. An image
 * that fits one look is answered from that look alone, unless crowdOfSmallPeople sends it on to
 * the crowdQuarters. The list of windows and the list of detections are matched by index, so both
 * must grow in the same order.
 */
#include "person/detection_windows.h"

#include <algorithm>
#include <cmath>

#include "imaging/image.h"
#include "segmentation/detection_decoding.h"

namespace cameo {
namespace {

// A box edge this close (image pixels) to a window's inner edge is cut by it.
constexpr double kCutTolerance = 1.0;
// A cut box is someone else's part when this much of it lies in their box.
constexpr double kPartOfWhole = 0.5;

// Both sides are clamped before multiplying: boxes apart in x and in y intersect to two negative
// sides, say -10 and -10, whose raw product would pass for an area of 100.
double area(const PixelBox& b) { return std::max(0.0, b.width()) * std::max(0.0, b.height()); }

double intersection(const PixelBox& a, const PixelBox& b) {
  return area({std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)});
}

// An edge on the image's own border does not count: no other window could show more of someone
// standing there.
bool cutByInnerEdge(const PixelBox& box, const PixelBox& window, int64_t imageWidth, int64_t imageHeight) {
  auto near = [](double a, double b) { return std::abs(a - b) <= kCutTolerance; };
  return (window.x0 > 0 && near(box.x0, window.x0)) || (window.y0 > 0 && near(box.y0, window.y0)) ||
         (window.x1 < double(imageWidth) && near(box.x1, window.x1)) ||
         (window.y1 < double(imageHeight) && near(box.y1, window.y1));
}

// The image's window [x0, x1) x [y0, y1) (whole pixels), shrunk so that its
// long side is the detector's input size (never enlarged).
RgbImage windowPixels(const RgbImage& image, const PixelBox& window) {
  const int64_t x0 = int64_t(window.x0), y0 = int64_t(window.y0);
  const int64_t width = int64_t(window.x1) - x0, height = int64_t(window.y1) - y0;
  const RgbImage* source = &image;
  RgbImage cut;
  // A window as large as the image skips the copy and is resampled straight from the caller's
  // pixels.
  if (width != image.width || height != image.height) {
    cut = {width, height, std::vector<uint8_t>(size_t(width * height * 3))};
    for (int64_t y = 0; y < height; ++y) {
      const uint8_t* from = &image.pixels[size_t(((y0 + y) * image.width + x0) * 3)];
      std::copy(from, from + width * 3, &cut.pixels[size_t(y * width * 3)]);
    }
    source = &cut;
  }
  const double scale = std::min(1.0, double(PeopleDetector::kInputSize) / double(std::max(width, height)));
  // At least one pixel is kept: a strip 1 high and a million long would otherwise round to a
  // height of 0.
  const int shrunkWidth = std::max(1, int(std::lround(double(width) * scale)));
  const int shrunkHeight = std::max(1, int(std::lround(double(height) * scale)));
  if (shrunkWidth == width && shrunkHeight == height) return source == &image ? image : std::move(cut);
  return {shrunkWidth, shrunkHeight,
          resampleRgb8(source->pixels.data(), int(width), int(height), shrunkWidth, shrunkHeight)};
}

}  // namespace

std::vector<PixelBox> detectionWindows(int64_t width, int64_t height) {
  const bool wide = width >= height;
  const int64_t longSide = wide ? width : height, shortSide = wide ? height : width;
  // Past this return the long side exceeds one window's length, so the count below is at least 2
  // and dividing by count - 1 is never by zero.
  if (longSide <= kWindowAspect * shortSide) return {{0, 0, double(width), double(height)}};
  // n windows of length L overlapping by the short side s reach n(L - s) + s.
  int64_t length = kWindowAspect * shortSide;
  // Rounded up: 10000 x 225 gives length 900 and steps of 675, so 9775 / 675 = 14.5 becomes 15
  // windows.
  int64_t count = (longSide - shortSide + (length - shortSide) - 1) / (length - shortSide);
  if (count > kMaxWindows) {
    count = kMaxWindows;
    // The same relation solved for the length, rounded up so that neighbours still share the short
    // side: 16500 x 160 would need 35 windows, so 16 are lengthened to 1022 + 160 = 1182.
    length = (longSide - shortSide + count - 1) / count + shortSide;
  }
  std::vector<PixelBox> windows;
  for (int64_t i = 0; i < count; ++i) {
    // Spread evenly, the first at the start and the last at the end.
    const int64_t start = i * (longSide - length) / (count - 1);
    windows.push_back(wide ? PixelBox{double(start), 0, double(start + length), double(height)}
                           : PixelBox{0, double(start), double(width), double(start + length)});
  }
  return windows;
}

PeopleDetections mergeWindowDetections(const std::vector<PixelBox>& windows,
                                       const std::vector<PeopleDetections>& perWindow, int64_t imageWidth,
                                       int64_t imageHeight) {
  struct Found {
    PersonBox box;
    size_t window;
    bool cut;
  };
  PeopleDetections merged;
  std::vector<Found> found;
  for (size_t w = 0; w < perWindow.size(); ++w) {
    merged.bestPersonScore = std::max(merged.bestPersonScore, perWindow[w].bestPersonScore);
    merged.bestOtherScore = std::max(merged.bestOtherScore, perWindow[w].bestOtherScore);
    for (const PersonBox& b : perWindow[w].people)
      found.push_back({b, w, cutByInnerEdge({b.x0, b.y0, b.x1, b.y1}, windows[w], imageWidth, imageHeight)});
  }
  std::vector<PersonBox> kept;
  for (const Found& f : found) {
    const PixelBox box{f.box.x0, f.box.y0, f.box.x1, f.box.y1};
    // The other box must itself be uncut, so two parts of someone too wide for any window never
    // remove each other. Example: a cut box 200 x 270 (54000) sharing 150 x 265 (39750) with a
    // whole one lies 0.74 inside it and is dropped.
    const bool partOfAnother = f.cut && std::any_of(found.begin(), found.end(), [&](const Found& whole) {
      return whole.window != f.window && !whole.cut &&
             intersection(box, {whole.box.x0, whole.box.y0, whole.box.x1, whole.box.y1}) >= kPartOfWhole * area(box);
    });
    if (!partOfAnother) kept.push_back(f.box);
  }
  // Cut parts go before this step, so that a part with the higher score cannot displace the whole
  // person.
  merged.people = suppressOverlaps(std::move(kept), PeopleDetector::kOverlapLimit);
  return merged;
}

bool crowdOfSmallPeople(const PeopleDetections& found, int64_t width, int64_t height) {
  if (found.people.size() < kCrowdProposals) return false;
  // The boxes must be in the same pixels as width and height. With no believed box at all this
  // holds, so many weak proposals alone make a crowd.
  return std::none_of(found.people.begin(), found.people.end(), [&](const PersonBox& b) {
    return b.score >= PeopleDetector::kPersonThreshold &&
           (b.x1 - b.x0 >= kSubjectShare * double(width) || b.y1 - b.y0 >= kSubjectShare * double(height));
  });
}

std::vector<PixelBox> crowdQuarters(int64_t width, int64_t height) {
  // Whole pixels, so that a quarter's edges are exactly where its pixels end.
  const double w = std::floor(kCrowdQuarter * double(width)), h = std::floor(kCrowdQuarter * double(height));
  // The far quarters are placed back from the image's end, so their outer edges lie exactly on it
  // and do not count as cuts. For a width of 1024, w is 614 and right is 410: 204 pixels are
  // shared.
  const double right = double(width) - w, bottom = double(height) - h;
  return {{0, 0, w, h}, {right, 0, double(width), h}, {0, bottom, w, double(height)}, {right, bottom, double(width), double(height)}};
}

ProposedPeople detectPeople(PeopleDetector& detector, const RgbImage& image, float minScore) {
  std::vector<PixelBox> windows = detectionWindows(image.width, image.height);
  std::vector<PeopleDetections> perWindow;
  bool crowd = false;
  if (windows.size() == 1) {
    const RgbImage pixels = windowPixels(image, windows.front());
    PeopleDetections found = detector.detect(pixels, minScore);
    const double scale = double(image.width) / double(pixels.width);
    if (!crowdOfSmallPeople(found, pixels.width, pixels.height)) {
      ProposedPeople proposed{{}, found.bestPersonScore, found.bestOtherScore, false};
      for (const PersonBox& b : found.people)
        proposed.people.push_back({{b.x0 * scale, b.y0 * scale, b.x1 * scale, b.y1 * scale}, b.score});
      return proposed;
    }
    // A crowd: the quarters are looked at as well, and all is merged.
    crowd = true;
    for (PersonBox& b : found.people)
      b.x0 = float(b.x0 * scale), b.y0 = float(b.y0 * scale), b.x1 = float(b.x1 * scale), b.y1 = float(b.y1 * scale);
    // The first look stays as entry 0, beside the whole-image window. That window has no inner
    // edges, so its boxes count as whole and can replace people the quarters cut.
    perWindow.push_back(std::move(found));
    const std::vector<PixelBox> quarters = crowdQuarters(image.width, image.height);
    windows.insert(windows.end(), quarters.begin(), quarters.end());
  }
  auto look = [&](const PixelBox& window) {
    const RgbImage pixels = windowPixels(image, window);
    PeopleDetections found = detector.detect(pixels, minScore);
    const double scale = window.width() / double(pixels.width);
    for (PersonBox& b : found.people) {
      b.x0 = float(window.x0 + b.x0 * scale), b.x1 = float(window.x0 + b.x1 * scale);
      b.y0 = float(window.y0 + b.y0 * scale), b.y1 = float(window.y0 + b.y1 * scale);
    }
    perWindow.push_back(std::move(found));
  };
  // Starts after the looks already taken: at 1 for a crowd, at 0 for a strip.
  for (size_t w = perWindow.size(); w < windows.size(); ++w) look(windows[w]);
  const PeopleDetections merged = mergeWindowDetections(windows, perWindow, image.width, image.height);
  ProposedPeople proposed{{}, merged.bestPersonScore, merged.bestOtherScore, crowd};
  for (const PersonBox& b : merged.people) proposed.people.push_back({{b.x0, b.y0, b.x1, b.y1}, b.score});
  return proposed;
}

}  // namespace cameo
