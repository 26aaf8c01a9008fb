#include "layers/title_layer.h"

#include <cstring>

#include "core/intro_error.h"
#include "imaging/png_writer.h"
#include "title/title_card.h"

namespace cameo {

Image writeTitleLayer(const Canvas& canvas, const std::string& title, const std::string& subtitle,
                      const std::filesystem::path& outputFolder) {
  std::optional<TitleCardPixels> card = renderTitleCard(canvas.width, canvas.height, title, subtitle);
  if (!card) fail("PERSON_TITLE_RENDER");
  const size_t rowBytes = size_t(card->width) * 4;
  const uint8_t* pixels = card->rgba.data();
  writePngRgba8(
      outputFolder / "title.png", card->width, card->height,
      [&](int firstRow, int rowCount, uint8_t* out) {
        std::memcpy(out, pixels + size_t(firstRow) * rowBytes, size_t(rowCount) * rowBytes);
      });
  return Image::fromStraightRgba8(std::move(card->rgba), card->width, card->height);
}

}  // namespace cameo
