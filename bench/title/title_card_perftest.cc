// Times the title card on growing canvases, split into drawing and PNG
// encoding, and compares encoder settings (including cairo's own writer).
//
//   build/title_card_perftest [repetitions]
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "title/argb_png.h"
#include "title/title_card_drawing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time since start as a double, keeping the fractions that an integer millisecond count would
// drop.
double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Canvas {
  const char* name;
  int width, height;
};

struct EncoderChoice {
  const char* name;
  cameo::PngEncodeSettings settings;
};

// Cairo hands over the PNG in pieces; this adds each length to the size_t behind closure and drops
// the data, so no storing or disk time enters the figure. Returning success lets cairo go on.
cairo_status_t countBytes(void* closure, const unsigned char*, unsigned int length) {
  *static_cast<size_t*>(closure) += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Draws each canvas, then encodes that one surface with every settings row and finally with
// cairo's writer, so all the encode figures of a canvas come from the same pixels.
int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const Canvas canvases[] = {{"1920x1080", 1920, 1080}, {"12 MP 4000x3000", 4000, 3000}, {"36 MP 6000x6000", 6000, 6000}};
  // The labels are plain text that nothing checks against the values beside them, so change both
  // together. The empty braces take the defaults of PngEncodeSettings: altering those defaults
  // alters what the first row measures.
  const EncoderChoice encoders[] = {
      {"zlib 1, up, RLE (chosen)", {}},
      {"zlib 1, none, RLE", {1, 0x08, 3}},
      {"zlib 1, sub, RLE", {1, 0x10, 3}},
      {"zlib 1, sub, default strategy", {1, 0x10, 0}},
      {"zlib 2, sub, default strategy", {2, 0x10, 0}},
      {"zlib 6, adaptive, default", {6, 0xF8, 0}},
  };
  const std::string title = "Ada Lovelace";
  const std::string subtitle = "Director of Photography";

  std::printf("title card render, best of %d runs, title \"%s\", subtitle \"%s\"\n", repetitions, title.c_str(),
              subtitle.c_str());
  for (const Canvas& canvas : canvases) {
    // Larger than a real time, so the first run replaces it.
    double bestDrawMs = 1e300;
    cameo::CairoSurfacePtr card;
    for (int i = 0; i < repetitions; ++i) {
      // Releases the previous surface before timing starts; otherwise the assignment below would
      // free it inside the measured span.
      card.reset();
      const auto start = Clock::now();
      card = cameo::drawTitleCard(canvas.width, canvas.height, title, subtitle);
      bestDrawMs = std::min(bestDrawMs, millisecondsSince(start));
      if (!card) {
        std::printf("%s: drawing failed\n", canvas.name);
        return 1;
      }
    }
    std::printf("\n%-16s draw %8.1f ms\n", canvas.name, bestDrawMs);

    // Borrowed from the surface, so card must stay alive and unchanged until the encoders are
    // done.
    const uint8_t* pixels = cairo_image_surface_get_data(card.get());
    // Bytes from one row to the next, which cairo chooses; pass it along rather than assuming
    // width times 4.
    const int stride = cairo_image_surface_get_stride(card.get());
    for (const EncoderChoice& encoder : encoders) {
      double bestMs = 1e300;
      size_t bytes = 0;
      for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        const auto png =
            cameo::encodePremultipliedArgbAsPng(pixels, canvas.width, canvas.height, stride, encoder.settings);
        bestMs = std::min(bestMs, millisecondsSince(start));
        // An encoder that returns nothing shows up as 0 bytes, with its time still printed.
        bytes = png ? png->size() : 0;
      }
      std::printf("  encode %-30s %8.1f ms %10zu bytes\n", encoder.name, bestMs, bytes);
    }
    double cairoMs = 1e300;
    size_t cairoBytes = 0;
    for (int i = 0; i < repetitions; ++i) {
      // The callback only adds, so without this reset three runs would report three times the
      // size.
      cairoBytes = 0;
      const auto start = Clock::now();
      cairo_surface_write_to_png_stream(card.get(), countBytes, &cairoBytes);
      cairoMs = std::min(cairoMs, millisecondsSince(start));
    }
    std::printf("  encode %-30s %8.1f ms %10zu bytes\n", "cairo_surface_write_to_png", cairoMs, cairoBytes);
  }
  return 0;
}
