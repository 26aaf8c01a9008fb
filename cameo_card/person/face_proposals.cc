#include "person/face_proposals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cameo {

double faceRoll(const DetectedFace& face) {
  const FacePoint& right = face.keypoints[kRightEye];
  const FacePoint& left = face.keypoints[kLeftEye];
  const FacePoint& mouth = face.keypoints[kMouth];
  // Down the face: (0, 1) upright, (-sin roll, cos roll) turned.
  const double downX = double(mouth.x) - 0.5 * (double(right.x) + double(left.x));
  const double downY = double(mouth.y) - 0.5 * (double(right.y) + double(left.y));
  if (downX == 0 && downY == 0) return 0;
  return std::atan2(-downX, downY);
}

int faceQuarterTurns(const DetectedFace& face) {
  const long turns = std::lround(faceRoll(face) / (std::numbers::pi / 2));
  return int(((turns % 4) + 4) % 4);
}

PixelBox bodyFromFace(const DetectedFace& face, int quarterTurns, int64_t imageWidth, int64_t imageHeight) {
  // Down the face and across it (to the image's right on an upright face),
  // exact for whole quarter turns.
  struct Axes {
    double downX, downY, acrossX, acrossY;
  };
  static constexpr Axes kAxes[4] = {{0, 1, 1, 0}, {-1, 0, 0, 1}, {0, -1, -1, 0}, {1, 0, 0, -1}};
  const Axes& axes = kAxes[((quarterTurns % 4) + 4) % 4];
  const bool sideways = axes.downY == 0;
  const double across = double(sideways ? face.height() : face.width());
  const double along = double(sideways ? face.width() : face.height());
  const double centreX = 0.5 * (double(face.x0) + double(face.x1));
  const double centreY = 0.5 * (double(face.y0) + double(face.y1));
  // The body in the face's frame, from the face's centre: across it
  // +-halfWidth, down it from `top` to `bottom`.
  const double halfWidth = 0.5 * kBodyWidthInFaces * across;
  const double top = -0.5 * along - kAboveFaceInFaces * along;
  const double bottom = -0.5 * along + kBelowFaceInFaces * along;
  // Two opposite corners of the turned box span it.
  const double xA = centreX + top * axes.downX - halfWidth * axes.acrossX;
  const double yA = centreY + top * axes.downY - halfWidth * axes.acrossY;
  const double xB = centreX + bottom * axes.downX + halfWidth * axes.acrossX;
  const double yB = centreY + bottom * axes.downY + halfWidth * axes.acrossY;
  const double x0 = std::min(xA, xB), x1 = std::max(xA, xB), y0 = std::min(yA, yB), y1 = std::max(yA, yB);
  const double width = double(imageWidth), height = double(imageHeight);
  return {std::clamp(x0, 0.0, width), std::clamp(y0, 0.0, height), std::clamp(x1, 0.0, width),
          std::clamp(y1, 0.0, height)};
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
