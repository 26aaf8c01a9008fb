/*
 * Turns a canvas size into the title card's geometry and sizes the text drawn in it. The
 * rectangles follow from the canvas alone; the fitting loop shrinks a base size until the line's
 * measured width is within the limit, and the shadow scales with the size it is given. No state is
 * kept between calls.
 */
#include "title/title_layout.h"

#include <algorithm>

namespace cameo {
namespace {

constexpr double kLeftEdgeOfWidth = 0.075;
constexpr double kTextWidthOfWidth = 0.85;
constexpr double kBottomMarginOfHeight = 0.12;
constexpr double kTitleSizeOfWidth = 0.095;
constexpr double kTitleSizeOfHeight = 0.082;
constexpr double kSubtitleSizeOfTitle = 0.43;
constexpr double kTitleLiftOfTitleSize = 0.55;    // title rect bottom above m
constexpr double kSubtitleDropOfTitleSize = 0.2;  // subtitle rect bottom below m
constexpr double kRectHeightOfSize = 1.5;
constexpr double kSizeFloorOfBase = 0.45;
constexpr double kSizeStepPx = 1.0;
constexpr double kShadowBlurOfSize = 0.12;
constexpr double kShadowOffsetOfSize = 0.05;

}  // namespace

TitleLayout computeTitleLayout(int64_t canvasWidth, int64_t canvasHeight) {
  const double w = static_cast<double>(canvasWidth);
  const double h = static_cast<double>(canvasHeight);
  TitleLayout layout;
  layout.leftEdge = kLeftEdgeOfWidth * w;
  layout.textWidth = kTextWidthOfWidth * w;
  layout.bottomMargin = kBottomMarginOfHeight * h;
  // The tighter side sets the size: 1920 x 1080 gives min(182.4, 88.56) = 88.56.
  layout.baseTitleSize = std::min(kTitleSizeOfWidth * w, kTitleSizeOfHeight * h);
  layout.baseSubtitleSize = kSubtitleSizeOfTitle * layout.baseTitleSize;

  const double s0 = layout.baseTitleSize;
  const double m = layout.bottomMargin;
  layout.titleRect = {layout.leftEdge, m + kTitleLiftOfTitleSize * s0, layout.textWidth,
                      kRectHeightOfSize * s0};
  // The top edge lands at m + (1.5 * 0.43 - 0.2) * s0 = m + 0.445 * s0, which leaves a gap of
  // 0.105 * s0 below the title rectangle.
  layout.subtitleRect = {layout.leftEdge, m - kSubtitleDropOfTitleSize * s0, layout.textWidth,
                         kRectHeightOfSize * layout.baseSubtitleSize};
  return layout;
}

double fitLineSize(double baseSize, double maxWidth, const LineWidthAtSize& measureWidth) {
  const double floorSize = kSizeFloorOfBase * baseSize;
  // The base size itself is measured first, so a line that already fits keeps it exactly.
  double size = baseSize;
  // The floor is tested before each step, so the last step may land below it.
  while (measureWidth(size) > maxWidth && size > floorSize) size -= kSizeStepPx;
  return size;
}

ShadowGeometry shadowForSize(double fittedSize) {
  return {kShadowBlurOfSize * fittedSize, kShadowOffsetOfSize * fittedSize};
}

}  // namespace cameo
