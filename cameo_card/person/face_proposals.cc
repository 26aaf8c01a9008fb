#include "person/face_proposals.h"

#include <algorithm>
#include <cmath>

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

bool isOwnHead(const DetectedFace& face, const PixelBox& box, double reachAbove) {
  const double width = box.width();
  if (!(width > 0) || !(box.height() > 0)) return false;
  const double across = (0.5 * (double(face.x0) + double(face.x1)) - box.x0) / width;
  const double centreY = 0.5 * (double(face.y0) + double(face.y1));
  const double down = (centreY - box.y0) / width;
  const double wide = double(face.width()) / width;
  return std::abs(across - 0.5) <= kOwnHeadAcross / 2 && down >= -reachAbove && down <= kOwnHeadDown && centreY < box.y1 &&
         wide >= kOwnHeadNarrowest && wide <= kOwnHeadWidest;
}

PixelBox raisedToHead(const PixelBox& box, const DetectedFace& face) {
  // A box that holds the face holds its hair, or near enough.
  if (!(double(face.y0) < box.y0) || !isOwnHead(face, box, kHeadAboveBox)) return box;
  PixelBox raised = box;
  const double hairTop = double(face.y0) - kAboveFaceInFaces * double(face.height());
  raised.y0 = std::max(0.0, std::min(box.y0, hairTop));
  return raised;
}

}  // namespace cameo
