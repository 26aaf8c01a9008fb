/*
 * Builds the card's layers by chaining Image operations, each cropped to the canvas so that they
 * line up when stacked. previewImage takes finished layers and enlarges only the person; title and
 * background stay where they are.
 */
#include "layers/layers.h"

namespace cameo {

namespace {
constexpr double kBackgroundBrightness = -0.22;
constexpr double kBackgroundSaturation = 0.65;
constexpr double kPreviewZoom = 1.25;
}  // namespace

Image personLayer(const Image& photograph, const Image& maskOverCanvas,
                  std::shared_ptr<const EdgeColours> edgeColours, const Canvas& canvas) {
  return photograph.cutOut(maskOverCanvas, std::move(edgeColours)).cropped(canvasRect(canvas));
}

Image backgroundLayer(const Image& photograph, const Canvas& canvas) {
  return photograph.colorControls(kBackgroundBrightness, kBackgroundSaturation).cropped(canvasRect(canvas));
}

AffineTransform previewZoom(const Canvas& canvas) {
  // Translation first, then scaled: points are scaled and then moved.
  const double shift = (kPreviewZoom - 1) / 2;
  // For a canvas 40 wide the shift is -5: x = 20 gives 25 - 5 = 20, so the centre stays, while 0
  // and 40 move to -5 and 45.
  return AffineTransform::translation(-shift * double(canvas.width), -shift * double(canvas.height))
      .scaledBy(kPreviewZoom, kPreviewZoom);
}

Image previewImage(const Image& person, const Image& background, const Image& title, const Canvas& canvas) {
  const Image zoomedPerson = person.transformed(previewZoom(canvas)).cropped(canvasRect(canvas));
  return title.compositedOver(zoomedPerson.compositedOver(background)).cropped(canvasRect(canvas));
}

}  // namespace cameo
