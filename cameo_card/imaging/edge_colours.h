#pragma once
// Colours for the partly transparent pixels of a cut-out (Image::cutOut).

#include <cstdint>
#include <vector>

namespace cameo {

// The colours a cut-out takes at its partly transparent pixels: the person's
// own colour estimated at a lower resolution, beside the photograph at that
// same resolution, both RGB top row first and stretched over the cut image's
// extent like the mask. A soft pixel shows the photograph's colour moved by
// (foreground - photograph), sampled bilinearly there: the old background's
// tint is taken out while the photograph's fine detail stays.
struct EdgeColours {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> foreground;  // width * height * 3
  std::vector<uint8_t> photograph;  // width * height * 3
};

}  // namespace cameo
