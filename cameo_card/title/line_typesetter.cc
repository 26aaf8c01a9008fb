#include "title/line_typesetter.h"

#include <cmath>
#include <string_view>
#include <utility>

namespace cameo {
namespace {

// Inter first; for scripts it lacks, the Noto faces ahead of fontconfig's
// generic fallback (which would pick DejaVu for Arabic and Hebrew). Han, kana,
// Hangul and anything else still fall back through fontconfig.
constexpr const char* kFamilies =
    "Inter,Noto Sans,Noto Sans Arabic,Noto Sans Hebrew,Noto Sans Devanagari,Noto Color Emoji";
// Fixed so fallback choices (e.g. for Han characters) do not follow the
// environment's locale.
constexpr const char* kLanguage = "en";

PangoWeight pangoWeight(LineWeight weight) {
  return weight == LineWeight::Heavy ? PANGO_WEIGHT_ULTRABOLD : PANGO_WEIGHT_MEDIUM;
}

int toPangoUnits(double px) { return static_cast<int>(std::lround(px * PANGO_SCALE)); }

// A break inside a title is set as a space: kept on one line, Pango would
// otherwise draw the break itself as a visible return-arrow glyph.
std::string withBreaksAsSpaces(const std::string& utf8Text) {
  static const std::string_view kBreaks[] = {"\r\n", "\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"};
  std::string text;
  text.reserve(utf8Text.size());
  const std::string_view rest(utf8Text);
  for (size_t at = 0; at < rest.size();) {
    size_t matched = 0;
    for (std::string_view lineBreak : kBreaks)
      if (rest.substr(at, lineBreak.size()) == lineBreak) {
        matched = lineBreak.size();
        break;
      }
    text += matched ? ' ' : rest[at];
    at += matched ? matched : 1;
  }
  return text;
}

}  // namespace

void startTextLibrary() {
  // The first font map of the process starts the font loader; its work
  // overlaps what the caller does next.
  PangoFontMapPtr fontMap(pango_cairo_font_map_new());
}

LineTypesetter::LineTypesetter(PangoFontMapPtr fontMap, PangoContextPtr context)
    : fontMap_(std::move(fontMap)), context_(std::move(context)) {}

std::optional<LineTypesetter> LineTypesetter::create() {
  // A font map of our own rather than the shared default, so nothing outlives the card.
  PangoFontMapPtr fontMap(pango_cairo_font_map_new());
  if (!fontMap) return std::nullopt;
  PangoContextPtr context(pango_font_map_create_context(fontMap.get()));
  if (!context) return std::nullopt;

  CairoFontOptionsPtr options(cairo_font_options_create());
  if (cairo_font_options_status(options.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // Hinting snaps outlines and advances to whole pixels, which makes widths
  // step unevenly with size; grey antialiasing avoids colour fringes on a
  // transparent card.
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context.get(), options.get());
  pango_context_set_round_glyph_positions(context.get(), FALSE);
  pango_context_set_language(context.get(), pango_language_from_string(kLanguage));
  return LineTypesetter(std::move(fontMap), std::move(context));
}

PangoLayoutPtr LineTypesetter::unboundedLine(const std::string& utf8Text, LineWeight weight,
                                             double sizePx) const {
  PangoLayoutPtr layout(pango_layout_new(context_.get()));
  FontDescriptionPtr font(pango_font_description_new());
  pango_font_description_set_family_static(font.get(), kFamilies);
  pango_font_description_set_weight(font.get(), pangoWeight(weight));
  pango_font_description_set_absolute_size(font.get(), sizePx * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  // Newlines and paragraph separators must not start a second line.
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  // Plain text: "<b>" stays three characters, never markup.
  const std::string text = withBreaksAsSpaces(utf8Text);
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  return layout;
}

double LineTypesetter::measureWidth(const std::string& utf8Text, LineWeight weight, double sizePx) const {
  PangoLayoutPtr layout = unboundedLine(utf8Text, weight, sizePx);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

PangoLayoutPtr LineTypesetter::layoutLine(const std::string& utf8Text, LineWeight weight, double sizePx,
                                          double widthPx) const {
  PangoLayoutPtr layout = unboundedLine(utf8Text, weight, sizePx);
  pango_layout_set_width(layout.get(), toPangoUnits(widthPx));
  pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  // With auto-direction (Pango's default) a right-to-left paragraph swaps
  // LEFT for RIGHT, which gives natural alignment.
  pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
  return layout;
}

}  // namespace cameo
