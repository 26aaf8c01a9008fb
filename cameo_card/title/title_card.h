// The title card: the title, and the subtitle when there is one, lettered on
// a transparent canvas with a soft drop shadow, laid out proportionally to
// the canvas (see title_layout.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cameo {

// cairo image surfaces are limited to this many pixels per side.
constexpr int64_t kMaxCardSide = 32767;

// A drawn card: 8-bit RGBA with straight (non-premultiplied) alpha, sRGB,
// top row first, rows tightly packed.
struct TitleCardPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* pixel(int x, int yFromTop) const {
    return rgba.data() + (static_cast<size_t>(yFromTop) * width + x) * 4;
  }
};

// Draws the title (and the subtitle when non-empty) on a transparent width x
// height card. Returns std::nullopt when the size is out of cairo's range or
// the drawing context or fonts cannot be made (the caller reports that as its
// own title-render error code); throws std::bad_alloc when the pixels cannot
// be allocated. Both texts are drawn exactly as given (already trimmed, valid
// UTF-8), as plain text on one line each. The card is drawn and converted in
// one buffer: no second full-size copy is made.
std::optional<TitleCardPixels> renderTitleCard(int64_t canvasWidth, int64_t canvasHeight, const std::string& titleUtf8,
                                               const std::string& subtitleUtf8);

}  // namespace cameo
