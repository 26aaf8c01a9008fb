#include "layers/title_layer.h"

#include "files/atomic_file.h"
#include "driver/intro_error.h"
#include "title/title_card.h"

namespace cameo {

Image writeTitleLayer(const Canvas& canvas, const std::string& title, const std::string& subtitle,
                      const std::filesystem::path& outputFolder) {
  std::optional<std::string> png = renderTitleCardPng(canvas.width, canvas.height, title, subtitle);
  if (!png) fail("PERSON_TITLE_RENDER");
  auto bytes = std::make_shared<const std::string>(std::move(*png));
  std::optional<Image> layer = Image::decode(bytes);
  if (!layer) fail("PERSON_TITLE_RENDER");
  writeFileAtomically(outputFolder / "title.png", *bytes);
  return *layer;
}

}  // namespace cameo
