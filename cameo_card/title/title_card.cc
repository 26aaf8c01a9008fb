#include "title/title_card.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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
  bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
  PixelBox unionWith(const PixelBox& other) const {
    if (isEmpty()) return other;
    if (other.isEmpty()) return *this;
    return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
  }
  PixelBox clampedTo(int width, int height) const {
    return {std::clamp(x0, 0, width), std::clamp(y0, 0, height), std::clamp(x1, 0, width), std::clamp(y1, 0, height)};
  }
};

constexpr PixelBox kNoPixels = {0, 0, 0, 0};
// Antialiasing and the rounding of glyph positions to whole pixels can put
// ink a pixel or so beyond a layout's ink extents; the drawn block keeps
// this margin around them.
constexpr int kInkMarginPx = 3;

// One line laid out and placed on the card, ready to draw: the layout's
// top-left corner at (left, top) in cairo's top-left card coordinates.
struct PlacedLine {
  PangoLayoutPtr layout;
  double left = 0, top = 0;
  double shadowTop = 0;  // the shadow's layout is drawn at (left, shadowTop)
  LineColour colour{};
  double sigma = 0;          // of the shadow's blur
  PixelBox shadow = kNoPixels;  // the shadow mask's pixels; empty: no shadow
  PixelBox text = kNoPixels;    // where the text itself may ink
};

// Fits and lays out one line into `rect` (bottom-left-origin canvas
// coordinates), its text starting at the rectangle's top-left corner, and
// finds where it and its shadow ink.
PlacedLine placeLine(int canvasWidth, int canvasHeight, const LineTypesetter& typesetter, const std::string& text,
                     LineWeight weight, double baseSize, const CanvasRect& rect, const LineColour& colour) {
  const double fittedSize = fitLineSize(baseSize, rect.width, [&](double sizePx) {
    return typesetter.measureWidth(text, weight, sizePx);
  });
  PlacedLine line;
  line.layout = typesetter.layoutLine(text, weight, fittedSize, rect.width);
  line.left = rect.x;
  line.top = canvasHeight - (rect.y + rect.height);
  line.colour = colour;

  const ShadowGeometry shadow = shadowForSize(fittedSize);
  line.sigma = shadow.blurRadius / kBlurRadiusPerSigma;
  const int reach = static_cast<int>(std::ceil(kBlurReachInSigmas * line.sigma)) + 1;

  PangoRectangle ink;
  pango_layout_get_extents(line.layout.get(), &ink, nullptr);
  if (ink.width <= 0 || ink.height <= 0) return line;
  const double inkLeft = line.left + double(ink.x) / PANGO_SCALE;
  const double inkRight = line.left + double(ink.x + ink.width) / PANGO_SCALE;
  const double inkTop = line.top + double(ink.y) / PANGO_SCALE;
  const double inkBottom = line.top + double(ink.y + ink.height) / PANGO_SCALE;
  line.text = {static_cast<int>(std::floor(inkLeft)) - kInkMarginPx, static_cast<int>(std::floor(inkTop)) - kInkMarginPx,
               static_cast<int>(std::ceil(inkRight)) + kInkMarginPx,
               static_cast<int>(std::ceil(inkBottom)) + kInkMarginPx};
  // Only the ink's neighbourhood is blurred, never the whole canvas.
  line.shadowTop = line.top + shadow.offsetDown;  // down is +y in cairo
  line.shadow = {
      std::max(-reach, static_cast<int>(std::floor(inkLeft)) - reach),
      std::max(-reach, static_cast<int>(std::floor(line.shadowTop + double(ink.y) / PANGO_SCALE)) - reach),
      std::min(canvasWidth + reach, static_cast<int>(std::ceil(inkRight)) + reach),
      std::min(canvasHeight + reach,
               static_cast<int>(std::ceil(line.shadowTop + double(ink.y + ink.height) / PANGO_SCALE)) + reach),
  };
  return line;
}

// Draws the blurred shadow of a placed line, then the text itself.
bool drawLine(cairo_t* card, const PlacedLine& line) {
  if (!line.shadow.isEmpty()) {
    const PixelBox& box = line.shadow;
    CairoSurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, box.width(), box.height()));
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return false;
    {
      CairoContextPtr maskContext(cairo_create(mask.get()));
      cairo_translate(maskContext.get(), -box.x0, -box.y0);
      cairo_move_to(maskContext.get(), line.left, line.shadowTop);
      pango_cairo_show_layout(maskContext.get(), line.layout.get());
      if (cairo_status(maskContext.get()) != CAIRO_STATUS_SUCCESS) return false;
    }
    cairo_surface_flush(mask.get());
    blurAlphaPlane(cairo_image_surface_get_data(mask.get()), box.width(), box.height(),
                   cairo_image_surface_get_stride(mask.get()), line.sigma);
    cairo_surface_mark_dirty(mask.get());
    cairo_set_source_rgba(card, 0, 0, 0, kShadowAlpha);
    cairo_mask_surface(card, mask.get(), box.x0, box.y0);
  }

  cairo_set_source_rgb(card, line.colour.red, line.colour.green, line.colour.blue);
  cairo_move_to(card, line.left, line.top);
  pango_cairo_show_layout(card, line.layout.get());
  return cairo_status(card) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

const uint8_t* TitleCardPixels::pixel(int x, int yFromTop) const {
  static constexpr uint8_t kClear[4] = {0, 0, 0, 0};
  if (x < inkLeft || x >= inkLeft + inkWidth || yFromTop < inkTop || yFromTop >= inkTop + inkHeight) return kClear;
  return inkRgba.data() + (static_cast<size_t>(yFromTop - inkTop) * inkWidth + (x - inkLeft)) * 4;
}

void TitleCardPixels::copyRows(int firstRow, int rowCount, uint8_t* out) const {
  const size_t rowBytes = static_cast<size_t>(cardWidth) * 4;
  const size_t inkRowBytes = static_cast<size_t>(inkWidth) * 4;
  for (int row = firstRow; row < firstRow + rowCount; ++row, out += rowBytes) {
    std::memset(out, 0, rowBytes);
    if (row < inkTop || row >= inkTop + inkHeight || inkWidth == 0) continue;
    std::memcpy(out + static_cast<size_t>(inkLeft) * 4, inkRgba.data() + static_cast<size_t>(row - inkTop) * inkRowBytes,
                inkRowBytes);
  }
}

std::optional<TitleCardPixels> renderTitleCard(int64_t canvasWidth, int64_t canvasHeight, const std::string& titleUtf8,
                                               const std::string& subtitleUtf8, TitleCardArea area) {
  constexpr int64_t kMaxInt = std::numeric_limits<int>::max();
  if (canvasWidth <= 0 || canvasHeight <= 0 || canvasWidth > kMaxInt || canvasHeight > kMaxInt) return std::nullopt;
  const int width = static_cast<int>(canvasWidth), height = static_cast<int>(canvasHeight);
  std::optional<LineTypesetter> typesetter = LineTypesetter::create();
  if (!typesetter) return std::nullopt;

  const TitleLayout layout = computeTitleLayout(width, height);
  std::vector<PlacedLine> lines;
  lines.push_back(placeLine(width, height, *typesetter, titleUtf8, LineWeight::Heavy, layout.baseTitleSize,
                            layout.titleRect, kTitleColour));
  if (!subtitleUtf8.empty()) {
    lines.push_back(placeLine(width, height, *typesetter, subtitleUtf8, LineWeight::Medium, layout.baseSubtitleSize,
                              layout.subtitleRect, kSubtitleColour));
  }

  PixelBox block = {0, 0, width, height};
  if (area == TitleCardArea::kInk) {
    block = kNoPixels;
    for (const PlacedLine& line : lines) block = block.unionWith(line.shadow).unionWith(line.text);
    block = block.clampedTo(width, height);
  }
  TitleCardPixels card;
  card.cardWidth = width;
  card.cardHeight = height;
  if (block.isEmpty()) return card;  // nothing inks: the whole card is transparent
  if (block.width() > kMaxCardSide || block.height() > kMaxCardSide) return std::nullopt;
  card.inkLeft = block.x0;
  card.inkTop = block.y0;
  card.inkWidth = block.width();
  card.inkHeight = block.height();

  // Zero bytes are transparent in both layouts. cairo draws premultiplied
  // native-endian words into our buffer, which is then converted in place.
  const int stride = 4 * card.inkWidth;
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, card.inkWidth) != stride) return std::nullopt;
  card.inkRgba.resize(static_cast<size_t>(stride) * card.inkHeight);
  {
    CairoSurfacePtr surface(cairo_image_surface_create_for_data(card.inkRgba.data(), CAIRO_FORMAT_ARGB32,
                                                                card.inkWidth, card.inkHeight, stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    // Drawing stays in card coordinates; the surface is the block's window
    // onto the card. A whole-pixel offset leaves every pixel as it would be
    // on a card-sized surface.
    cairo_surface_set_device_offset(surface.get(), -block.x0, -block.y0);
    CairoContextPtr context(cairo_create(surface.get()));
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    for (const PlacedLine& line : lines)
      if (!drawLine(context.get(), line)) return std::nullopt;
    context.reset();
    cairo_surface_flush(surface.get());
    cairo_surface_finish(surface.get());
  }
  for (int y = 0; y < card.inkHeight; ++y) {
    uint8_t* row = card.inkRgba.data() + static_cast<size_t>(y) * stride;
    unpremultiplyArgbRow(reinterpret_cast<const uint32_t*>(row), card.inkWidth, row);
  }
  return card;
}

}  // namespace cameo
