// The title card: the title, and the subtitle when there is one, lettered on
// a transparent canvas with a soft drop shadow, laid out proportionally to
// the canvas (see title_layout.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cameo {

// Draws the title (and the subtitle when non-empty) on a transparent width x height RGBA card
// and returns the card encoded as PNG (8-bit RGBA, non-premultiplied, top row first, sRGB).
// Returns std::nullopt when the bitmap or drawing context cannot be made or encoding fails
// (the caller reports that as its own title-render error code).
// Both texts are drawn exactly as given (already trimmed, valid UTF-8), as plain
// text on one line each.
std::optional<std::string> renderTitleCardPng(int64_t canvasWidth, int64_t canvasHeight,
                                              const std::string& titleUtf8, const std::string& subtitleUtf8);

}  // namespace cameo
