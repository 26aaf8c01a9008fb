#include "title/title_card.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "title/alpha_blur.h"
#include "title/graphics_handles.h"
#include "title/line_typesetter.h"
#include "title/title_layout.h"
#include "title/unpremultiply.h"

namespace cameo {
namespace {

struct LineColour {
  double red, green, blue;  // sRGB, written to the card as they stand
};
constexpr LineColour kTitleColour = {1.0, 1.0, 1.0};
constexpr LineColour kSubtitleColour = {0.68, 1.0, 0.86};
constexpr double kShadowAlpha = 0.8;
// A drawing toolkit's blur radius spans about two standard deviations.
constexpr double kBlurRadiusPerSigma = 2.0;
// Beyond three standard deviations the shadow is below half a level of alpha.
constexpr double kBlurReachInSigmas = 3.0;

struct PixelBox {
  int x0, y0, x1, y1;  // top-left origin, x1 and y1 exclusive
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

// Draws the blurred shadow of `layout`, whose top-left corner is at
// (left, top) in cairo's top-left coordinates, then the text itself.
bool drawLineWithShadow(cairo_t* card, int canvasWidth, int canvasHeight, PangoLayout* layout, double left,
                        double top, double fittedSize, const LineColour& colour) {
  const ShadowGeometry shadow = shadowForSize(fittedSize);
  const double sigma = shadow.blurRadius / kBlurRadiusPerSigma;
  const int reach = static_cast<int>(std::ceil(kBlurReachInSigmas * sigma)) + 1;

  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  if (ink.width > 0 && ink.height > 0) {
    // Only the ink's neighbourhood is blurred, never the whole canvas.
    const double shadowTop = top + shadow.offsetDown;  // down is +y in cairo
    const PixelBox box = {
        std::max(-reach, static_cast<int>(std::floor(left + double(ink.x) / PANGO_SCALE)) - reach),
        std::max(-reach, static_cast<int>(std::floor(shadowTop + double(ink.y) / PANGO_SCALE)) - reach),
        std::min(canvasWidth + reach,
                 static_cast<int>(std::ceil(left + double(ink.x + ink.width) / PANGO_SCALE)) + reach),
        std::min(canvasHeight + reach,
                 static_cast<int>(std::ceil(shadowTop + double(ink.y + ink.height) / PANGO_SCALE)) + reach),
    };
    if (box.width() > 0 && box.height() > 0) {
      CairoSurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, box.width(), box.height()));
      if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return false;
      {
        CairoContextPtr maskContext(cairo_create(mask.get()));
        cairo_translate(maskContext.get(), -box.x0, -box.y0);
        cairo_move_to(maskContext.get(), left, shadowTop);
        pango_cairo_show_layout(maskContext.get(), layout);
        if (cairo_status(maskContext.get()) != CAIRO_STATUS_SUCCESS) return false;
      }
      cairo_surface_flush(mask.get());
      blurAlphaPlane(cairo_image_surface_get_data(mask.get()), box.width(), box.height(),
                     cairo_image_surface_get_stride(mask.get()), sigma);
      cairo_surface_mark_dirty(mask.get());
      cairo_set_source_rgba(card, 0, 0, 0, kShadowAlpha);
      cairo_mask_surface(card, mask.get(), box.x0, box.y0);
    }
  }

  cairo_set_source_rgb(card, colour.red, colour.green, colour.blue);
  cairo_move_to(card, left, top);
  pango_cairo_show_layout(card, layout);
  return cairo_status(card) == CAIRO_STATUS_SUCCESS;
}

// Fits, lays out and draws one line into `rect` (bottom-left-origin canvas
// coordinates), its text starting at the rectangle's top-left corner.
bool drawLine(cairo_t* card, int canvasWidth, int canvasHeight, const LineTypesetter& typesetter,
              const std::string& text, LineWeight weight, double baseSize, const CanvasRect& rect,
              const LineColour& colour) {
  const double fittedSize = fitLineSize(baseSize, rect.width, [&](double sizePx) {
    return typesetter.measureWidth(text, weight, sizePx);
  });
  PangoLayoutPtr layout = typesetter.layoutLine(text, weight, fittedSize, rect.width);
  const double top = canvasHeight - (rect.y + rect.height);
  return drawLineWithShadow(card, canvasWidth, canvasHeight, layout.get(), rect.x, top, fittedSize, colour);
}

// Draws the card on `cardSurface`, a transparent ARGB32 surface.
bool drawTitleCard(cairo_surface_t* cardSurface, const std::string& titleUtf8, const std::string& subtitleUtf8) {
  const int width = cairo_image_surface_get_width(cardSurface);
  const int height = cairo_image_surface_get_height(cardSurface);
  CairoContextPtr card(cairo_create(cardSurface));
  if (cairo_status(card.get()) != CAIRO_STATUS_SUCCESS) return false;
  std::optional<LineTypesetter> typesetter = LineTypesetter::create();
  if (!typesetter) return false;

  const TitleLayout layout = computeTitleLayout(width, height);
  if (!drawLine(card.get(), width, height, *typesetter, titleUtf8, LineWeight::Heavy, layout.baseTitleSize,
                layout.titleRect, kTitleColour))
    return false;
  if (!subtitleUtf8.empty() &&
      !drawLine(card.get(), width, height, *typesetter, subtitleUtf8, LineWeight::Medium, layout.baseSubtitleSize,
                layout.subtitleRect, kSubtitleColour))
    return false;
  card.reset();
  cairo_surface_flush(cardSurface);
  return true;
}

}  // namespace

std::optional<TitleCardPixels> renderTitleCard(int64_t canvasWidth, int64_t canvasHeight, const std::string& titleUtf8,
                                               const std::string& subtitleUtf8) {
  if (canvasWidth <= 0 || canvasHeight <= 0 || canvasWidth > kMaxCardSide || canvasHeight > kMaxCardSide)
    return std::nullopt;
  TitleCardPixels card;
  card.width = static_cast<int>(canvasWidth);
  card.height = static_cast<int>(canvasHeight);
  // Zero bytes are transparent in both layouts. cairo draws premultiplied
  // native-endian words into our buffer, which is then converted in place.
  const int stride = 4 * card.width;
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, card.width) != stride) return std::nullopt;
  card.rgba.resize(static_cast<size_t>(stride) * card.height);
  {
    CairoSurfacePtr surface(
        cairo_image_surface_create_for_data(card.rgba.data(), CAIRO_FORMAT_ARGB32, card.width, card.height, stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    if (!drawTitleCard(surface.get(), titleUtf8, subtitleUtf8)) return std::nullopt;
    cairo_surface_finish(surface.get());
  }
  for (int y = 0; y < card.height; ++y) {
    uint8_t* row = card.rgba.data() + static_cast<size_t>(y) * stride;
    unpremultiplyArgbRow(reinterpret_cast<const uint32_t*>(row), card.width, row);
  }
  return card;
}

}  // namespace cameo
