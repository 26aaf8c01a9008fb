#pragma once
// Rectangles and affine transforms in canvas coordinates: pixels, origin at the
// bottom-left corner, y growing upwards.

#include <cmath>
#include <limits>

namespace cameo {

struct Point {
  double x = 0;
  double y = 0;
};

// (x, y) is the lower-left corner. An infinite rectangle stands for the
// extent of an endless image.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static Rect infinite() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {-inf, -inf, inf, inf};
  }
  bool isInfinite() const { return std::isinf(width) || std::isinf(height); }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }

  Rect intersection(const Rect& other) const;
  Rect unionWith(const Rect& other) const;
  // The smallest rectangle with whole-number corners that contains this one.
  Rect integral() const;
  bool operator==(const Rect&) const = default;
};

// p -> (a*x + c*y + tx, b*x + d*y + ty).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

  // Scales first, then applies this transform: the linear part is multiplied
  // by the factors and the translation stays as it is.
  AffineTransform scaledBy(double sx, double sy) const { return {a * sx, b * sx, c * sy, d * sy, tx, ty}; }

  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // The bounding box of the transformed rectangle.
  Rect apply(const Rect& r) const;
};

}  // namespace cameo
