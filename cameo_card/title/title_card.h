// The title card: the title, and the subtitle when there is one, lettered on
// a transparent canvas with a soft drop shadow, laid out proportionally to
// the canvas (see title_layout.h).
//
// Only the block around the ink (the lines, their shadows and a small margin)
// is drawn and held; the rest of the card is transparent by definition. So a
// card is as cheap on a 36-megapixel canvas as on a small one, and a canvas
// wider or taller than the drawing library's surfaces (32767 px) still gets
// its card.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cameo {

// cairo image surfaces are limited to this many pixels per side; the inked
// block must fit (a line is at most a few thousand pixels long at any size
// the layout gives it).
constexpr int64_t kMaxCardSide = 32767;

// Which part of the card renderTitleCard draws.
enum class TitleCardArea {
  kInk,        // the block around the ink: what the program uses
  kWholeCard,  // every pixel, the block being the whole card (for comparison)
};

// A drawn card of cardWidth x cardHeight. The ink lies inside the block
// (inkLeft, inkTop, inkWidth, inkHeight) in top-left card coordinates, held
// as 8-bit RGBA with straight (non-premultiplied) alpha, sRGB, top row first,
// rows tightly packed; every pixel outside the block is transparent (0).
struct TitleCardPixels {
  int cardWidth = 0;
  int cardHeight = 0;
  int inkLeft = 0;
  int inkTop = 0;
  int inkWidth = 0;
  int inkHeight = 0;
  std::vector<uint8_t> inkRgba;

  // The card's pixel at (x, yFromTop), transparent outside the block.
  const uint8_t* pixel(int x, int yFromTop) const;

  // Fills rowCount whole card rows from firstRow (top row 0) into `out`,
  // tightly packed RGBA, as a PNG row source wants them.
  void copyRows(int firstRow, int rowCount, uint8_t* out) const;
};

// Draws the title (and the subtitle when non-empty) on a transparent
// canvasWidth x canvasHeight card. Returns std::nullopt when the card size is
// not positive or does not fit an int, when the drawn block would not fit a
// cairo surface, or when the drawing context or fonts cannot be made (the
// caller reports that as its own title-render error code); throws
// std::bad_alloc when the pixels cannot be allocated. Both texts are drawn
// exactly as given (already trimmed, valid UTF-8), as plain text on one line
// each. The pixels inside the block are the same whichever area is drawn.
std::optional<TitleCardPixels> renderTitleCard(int64_t canvasWidth, int64_t canvasHeight, const std::string& titleUtf8,
                                               const std::string& subtitleUtf8,
                                               TitleCardArea area = TitleCardArea::kInk);

}  // namespace cameo
