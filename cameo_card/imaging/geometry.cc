/*
 * Rectangle and transform arithmetic that decides which pixels each image covers. Infinite and
 * empty rectangles are sorted out before any corner is computed, because they would spoil the
 * minima and maxima.
 */
#include "imaging/geometry.h"

#include <algorithm>

namespace cameo {

Rect Rect::intersection(const Rect& other) const {
  // An infinite rectangle's maxX() is -inf + inf, which is NaN, so it must not reach the
  // comparisons below.
  if (isInfinite()) return other;
  if (other.isInfinite()) return *this;
  const double left = std::max(x, other.x);
  const double bottom = std::max(y, other.y);
  const double right = std::min(maxX(), other.maxX());
  const double top = std::min(maxY(), other.maxY());
  // Rectangles that merely touch also count as disjoint and give zero size.
  if (right <= left || top <= bottom) return {left, bottom, 0, 0};
  return {left, bottom, right - left, top - bottom};
}

Rect Rect::unionWith(const Rect& other) const {
  if (isInfinite() || other.isInfinite()) return infinite();
  // An empty rectangle still has a position, which must not stretch the union.
  if (isEmpty()) return other;
  if (other.isEmpty()) return *this;
  const double left = std::min(x, other.x);
  const double bottom = std::min(y, other.y);
  return {left, bottom, std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - bottom};
}

Rect Rect::integral() const {
  if (isInfinite() || isEmpty()) return *this;
  // A tolerance keeps results such as 1.25 * 0.8 * W from growing a pixel.
  constexpr double kSlack = 1e-7;
  const double left = std::floor(x + kSlack);
  const double bottom = std::floor(y + kSlack);
  // A right edge of 100.00000001 stays 100; one of 100.2 becomes 101.
  const double right = std::ceil(maxX() - kSlack);
  const double top = std::ceil(maxY() - kSlack);
  return {left, bottom, right - left, top - bottom};
}

Rect AffineTransform::apply(const Rect& r) const {
  if (r.isInfinite()) return r;
  // Any corner may end up outermost: a quarter turn takes 4 x 3 at the origin to x from -3 to 0, y
  // from 0 to 4.
  const Point corners[] = {apply(Point{r.x, r.y}), apply(Point{r.maxX(), r.y}), apply(Point{r.x, r.maxY()}),
                           apply(Point{r.maxX(), r.maxY()})};
  double left = corners[0].x, right = corners[0].x, bottom = corners[0].y, top = corners[0].y;
  for (const Point& p : corners) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    bottom = std::min(bottom, p.y);
    top = std::max(top, p.y);
  }
  return {left, bottom, right - left, top - bottom};
}

}  // namespace cameo
