#include "layers/title_layer.h"

#include "core/intro_error.h"
#include "imaging/png_writer.h"
#include "title/title_card.h"

namespace cameo {

TitleLayer makeTitleLayer(const Canvas& canvas, const std::string& title, const std::string& subtitle,
                          const PngSettings& settings) {
  std::optional<TitleCardPixels> card = renderTitleCard(canvas.width, canvas.height, title, subtitle);
  if (!card) fail("PERSON_TITLE_RENDER");
  std::string png = encodePngRgba8(
      card->cardWidth, card->cardHeight,
      [&](int firstRow, int rowCount, uint8_t* out) { card->copyRows(firstRow, rowCount, out); }, settings);
  if (card->inkRgba.empty()) return {std::move(png), Image::clear()};
  // The block sits at its place on the canvas, whose origin is the bottom-left
  // corner; everything around it is transparent.
  const int64_t blockBottom = int64_t(card->cardHeight) - (card->inkTop + card->inkHeight);
  return {std::move(png), Image::fromStraightRgba8(std::move(card->inkRgba), card->inkWidth, card->inkHeight,
                                                   card->inkLeft, blockBottom)};
}

}  // namespace cameo
