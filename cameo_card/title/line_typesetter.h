// Sets one line of plain text in the card's typeface with Pango.
//
// The typeface is Inter, falling back to the Noto fonts (and then whatever
// fontconfig offers) for scripts and emoji Inter lacks. Sizes are pixels, not points.
// Hinting and glyph-position rounding are off, so a line's width scales with
// its size and measuring agrees with drawing. Text is never parsed as markup,
// and line or paragraph breaks inside it stay on the one line.
#pragma once

#include <optional>
#include <string>

#include "title/graphics_handles.h"

namespace cameo {

enum class LineWeight {
  Heavy,   // the title's weight (800)
  Medium,  // the subtitle's weight (500)
};

// Pango loads the system's fonts on a thread of its own, started once per
// process with the first font map, and GLib ends the process when that thread
// cannot start. This starts it now, at a moment the caller has made sure a
// thread can start, rather than in the middle of a card. Later calls do
// nothing more.
void startTextLibrary();

class LineTypesetter {
 public:
  // Returns nullopt when Pango cannot make a font map or context.
  static std::optional<LineTypesetter> create();

  // Logical width in pixels of utf8Text set on one line, unbounded.
  double measureWidth(const std::string& utf8Text, LineWeight weight, double sizePx) const;

  // A one-line layout cut at widthPx with a trailing ellipsis. Its natural
  // alignment puts left-to-right text flush left and right-to-left text flush
  // right within widthPx. Draw it with its top-left corner at the current point.
  PangoLayoutPtr layoutLine(const std::string& utf8Text, LineWeight weight, double sizePx,
                            double widthPx) const;

 private:
  LineTypesetter(PangoFontMapPtr fontMap, PangoContextPtr context);
  PangoLayoutPtr unboundedLine(const std::string& utf8Text, LineWeight weight, double sizePx) const;

  PangoFontMapPtr fontMap_;
  PangoContextPtr context_;
};

}  // namespace cameo
