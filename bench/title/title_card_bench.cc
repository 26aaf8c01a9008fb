// Times the title card on growing canvases, split into drawing and PNG
// encoding on every core and on one.
//
//   build/bench/title_card_bench [repetitions]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "imaging/png_writer.h"
#include "title/title_card.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds, so a step shorter than one still shows; the steady clock does not jump
// when the system time is set.
double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Canvas {
  const char* name;
  int width, height;
};

struct EncoderChoice {
  const char* name;
  cameo::PngSettings settings;
};

}  // namespace

// For each canvas the card is drawn repeatedly, the last one is unpacked into plain rows, and
// those rows go through both encoder choices. A failed draw ends the whole run with status 1.
int main(int argc, char** argv) {
  // Without an argument there are 3 runs. Text that is not a number reads as 0 and is raised to 1,
  // because the card is used after the loop and needs at least one drawing.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const Canvas canvases[] = {{"1920x1080", 1920, 1080}, {"12 MP 4000x3000", 4000, 3000}, {"36 MP 6000x6000", 6000, 6000},
                             {"pano 40000x900", 40000, 900}};
  const EncoderChoice encoders[] = {
      {"every core", {}},
      {"one thread", {1}},
  };
  const std::string title = "Ada Lovelace";
  const std::string subtitle = "Director of Photography";

  std::printf("title card render, best of %d runs, title \"%s\", subtitle \"%s\"\n", repetitions, title.c_str(),
              subtitle.c_str());
  for (const Canvas& canvas : canvases) {
    // The program draws only the block around the ink; the whole card, as a
    // card-sized surface would be drawn, is the baseline (where cairo can
    // hold it).
    double bestDrawMs = 1e300, bestWholeMs = 1e300;
    std::optional<cameo::TitleCardPixels> card;
    // When this is false bestWholeMs keeps its starting value of 1e300, so the same flag guards
    // the printing below.
    const bool wholeFits = canvas.width <= cameo::kMaxCardSide && canvas.height <= cameo::kMaxCardSide;
    for (int i = 0; i < repetitions; ++i) {
      if (wholeFits) {
        // Emptied before the clock starts: freeing the previous card stays out of the time, and
        // two cards are never held at once.
        card.reset();
        const auto start = Clock::now();
        card = cameo::renderTitleCard(canvas.width, canvas.height, title, subtitle, cameo::TitleCardArea::kWholeCard);
        bestWholeMs = std::min(bestWholeMs, millisecondsSince(start));
      }
      card.reset();
      const auto start = Clock::now();
      card = cameo::renderTitleCard(canvas.width, canvas.height, title, subtitle);
      bestDrawMs = std::min(bestDrawMs, millisecondsSince(start));
      if (!card) {
        std::printf("%s: drawing failed\n", canvas.name);
        return 1;
      }
    }
    std::printf("\n%-16s draw %8.1f ms (block %d x %d)", canvas.name, bestDrawMs, card->inkWidth, card->inkHeight);
    // A ratio below 1 means the block was faster: 5 ms against 20 ms prints 0.250.
    if (wholeFits) std::printf(", whole card %.1f ms, ratio %.3f", bestWholeMs, bestDrawMs / bestWholeMs);
    std::printf("\n");
    // Four bytes a pixel, multiplied as size_t: 6000 x 6000 takes 144,000,000 bytes. The rows are
    // filled once, outside the timing, so both encoders get the same input.
    std::vector<uint8_t> rows(size_t(card->cardWidth) * 4 * size_t(card->cardHeight));
    card->copyRows(0, card->cardHeight, rows.data());

    for (const EncoderChoice& encoder : encoders) {
      double bestMs = 1e300;
      size_t bytes = 0;
      for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        const std::string png = cameo::encodePngRgba8(rows.data(), card->cardWidth, card->cardHeight, encoder.settings);
        // Read while the encoded string is still alive, so releasing it is not counted.
        bestMs = std::min(bestMs, millisecondsSince(start));
        bytes = png.size();
      }
      std::printf("  encode %-30s %8.1f ms %10zu bytes\n", encoder.name, bestMs, bytes);
    }
  }
  return 0;
}
