// Proportional layout of the title card: every position, width and type size
// follows from the canvas width and height, in double precision.
//
// Rectangles are in canvas pixels with the origin at the canvas's bottom-left
// corner and y growing upwards; `y` is the rectangle's lower edge. Convert
// before handing them to a top-left-origin drawing library.
#pragma once

#include <cstdint>
#include <functional>

namespace cameo {

struct CanvasRect {
  double x = 0;
  double y = 0;  // lower edge, bottom-left origin
  double width = 0;
  double height = 0;
};

struct TitleLayout {
  double leftEdge = 0;          // x of both lines
  double textWidth = 0;         // width both lines must fit in
  double bottomMargin = 0;      // m
  double baseTitleSize = 0;     // s0, pixels
  double baseSubtitleSize = 0;  // t0, pixels
  CanvasRect titleRect;         // sized from s0, never from the fitted size
  CanvasRect subtitleRect;      // sized from t0, never from the fitted size
};

// Layout values for a canvasWidth x canvasHeight card.
TitleLayout computeTitleLayout(int64_t canvasWidth, int64_t canvasHeight);

// Width in pixels of a text set as one line at the given type size in pixels.
using LineWidthAtSize = std::function<double(double sizePx)>;

// Fitted type size of one line: starts at baseSize and steps down 1 px while
// the measured width is strictly greater than maxWidth and the size is
// strictly above 0.45 x baseSize. A line that never fits therefore ends at the
// first size not above that floor (up to 1 px below it); the drawing
// truncates it with an ellipsis.
double fitLineSize(double baseSize, double maxWidth, const LineWidthAtSize& measureWidth);

// The shadow beneath a line drawn at fittedSize pixels. The blur radius has
// the usual drawing-toolkit meaning: about twice the Gaussian's standard
// deviation.
struct ShadowGeometry {
  double blurRadius = 0;  // pixels
  double offsetDown = 0;  // pixels, towards the canvas's bottom edge
};
ShadowGeometry shadowForSize(double fittedSize);

}  // namespace cameo
