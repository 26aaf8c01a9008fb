#include "person/face_proposals.h"

#include <algorithm>

namespace cameo {

PixelBox bodyFromFace(const DetectedFace& face, int64_t imageWidth, int64_t imageHeight) {
  const double centreX = 0.5 * (double(face.x0) + double(face.x1));
  const double halfWidth = 0.5 * kBodyWidthInFaces * double(face.width());
  const double faceHeight = double(face.height());
  const double width = double(imageWidth), height = double(imageHeight);
  const double x0 = std::clamp(centreX - halfWidth, 0.0, width);
  const double x1 = std::clamp(centreX + halfWidth, 0.0, width);
  const double y0 = std::clamp(double(face.y0) - kAboveFaceInFaces * faceHeight, 0.0, height);
  const double y1 = std::clamp(double(face.y0) + kBelowFaceInFaces * faceHeight, 0.0, height);
  return {x0, y0, x1, y1};
}

}  // namespace cameo
