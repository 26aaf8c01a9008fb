/*
 * Handles a turned person in two ways that show the same view: the whole guide is turned and its
 * results laid back, or a single crop is described as a rotated window on the unturned guide.
 */
#include "person/upright_frame.h"

#include <algorithm>
#include <numbers>

namespace cameo {

UprightFrame::UprightFrame(const RgbImage& guide, int quarterTurns)
    : turn_(orientationShowingUpright(quarterTurns), guide.width, guide.height),
      turned_(turn_.displayed(guide)),
      levels_(turned_) {}

void UprightFrame::layBack(const ProbabilityMap& frameMap, ProbabilityMap& guideMap) const {
  const ProbabilityMap back = turn_.stored(frameMap);
  // Stops at the shorter map, leaving further guide pixels as they were.
  for (size_t i = 0; i < guideMap.values.size() && i < back.values.size(); ++i)
    guideMap.values[i] = std::max(guideMap.values[i], back.values[i]);
}

TurnedTransform uprightCropAround(const PixelBox& box, int quarterTurns, int64_t guideWidth, int64_t guideHeight,
                                  int64_t size) {
  const PhotoOrientation turn(orientationShowingUpright(quarterTurns), guideWidth, guideHeight);
  const CropWindow window = cropAround(turn.displayedBox(box), turn.displayedWidth(), turn.displayedHeight());
  double centreX = 0, centreY = 0;
  // A quarter turn keeps the window's side, so only its centre needs mapping back.
  turn.storedPoint(window.left + window.side / 2, window.top + window.side / 2, centreX, centreY);
  // C++'s % keeps the sign, hence the second step: -1 becomes 3.
  const int turns = ((quarterTurns % 4) + 4) % 4;
  return TurnedTransform{{centreX, centreY, window.side, turns * std::numbers::pi / 2}, size};
}

}  // namespace cameo
