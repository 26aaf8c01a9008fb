// From the networks' person probability to a trimap: where the person
// surely is, where the background surely is, and the band between them in
// which alpha is still to be solved.
//
// Probability is doubt, not transparency: a dark coat or a patterned shirt
// the networks hesitate on is as opaque as a face. So the person is first
// made a region, by hysteresis: the connected parts (8-neighbours) of
// probability >= kRegionLow that hold at least one pixel >= kRegionHigh. A
// faint blob with no sure core (a shadow, a poster) is dropped whole, and a
// body's doubtful middle joins its sure parts.
//
// Then the band: pixels nearer to the region's edge than b, on either side,
// are left to the matte; the rest is sure. b follows the size of each part
// of the region: min(kBandShare of the photograph's long side, a quarter of
// the part's thickest half-width), and at least one pixel, so a large body
// gets a band wide enough for hair, and a pedestrian a few pixels tall keeps
// a soft edge without the band swallowing them. Outside the region a pixel
// takes the b of the part nearest to it.
//
// Inside the band, what the networks are sure of (>= kRegionHigh) is left
// wholly to the matte only a third of b deep: from there to b its alpha is
// held up by a floor rising linearly to opaque. The colour model cannot
// then take a small head against a wall of its own grey for background,
// while hair at the outline keeps its softness.
#pragma once

#include <cstdint>
#include <vector>

#include "segmentation/person_mask.h"

namespace cameo {

constexpr float kRegionLow = 0.3f;
constexpr float kRegionHigh = 0.7f;
constexpr double kBandShare = 1.0 / 160.0;

// One byte per pixel, width x height, bytesPerRow == width.
struct Trimap {
  static constexpr uint8_t kBackground = 0, kBand = 128, kPerson = 255;
  int64_t width = 0, height = 0;
  std::vector<uint8_t> classes;  // kBackground, kBand or kPerson
  std::vector<uint8_t> region;   // 255 inside the hysteresis region, 0 outside
  std::vector<uint8_t> floor;    // the least alpha the matte may give (x 255), 0 but in the band
};

// probability: bytes (probability x 255), bytesPerRow honoured. Throws
// SegmentationError on an empty or inconsistent mask.
Trimap makeTrimap(const PersonMask& probability);

}  // namespace cameo
