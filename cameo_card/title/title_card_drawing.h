// The drawing half of the title card, apart from its PNG encoding so each can
// be timed and checked on its own.
#pragma once

#include <cstdint>
#include <string>

#include "title/graphics_handles.h"

namespace cameo {

// cairo image surfaces are limited to this many pixels per side.
constexpr int64_t kMaxCardSide = 32767;

// Draws the card on a new transparent canvasWidth x canvasHeight ARGB32
// surface (premultiplied alpha, top row first). Returns null when the size is
// out of cairo's range or a surface, context or font map cannot be made;
// throws std::bad_alloc when our own buffers cannot be allocated.
CairoSurfacePtr drawTitleCard(int64_t canvasWidth, int64_t canvasHeight, const std::string& titleUtf8,
                              const std::string& subtitleUtf8);

}  // namespace cameo
